#include "tests/layers/Layers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace layers {

namespace {

constexpr std::array kProductFolders{"engine", "component", "frontend", "platform", "results/run"};

bool Under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool UnderAny(std::string_view path, std::initializer_list<std::string_view> folders) {
    return std::any_of(folders.begin(), folders.end(), [path](std::string_view f) { return Under(path, f); });
}

// frontend 3, component 2, engine 1, platform 0; -1 elsewhere.
int Layer(std::string_view path) {
    if (Under(path, "frontend")) return 3;
    if (Under(path, "component")) return 2;
    if (Under(path, "engine")) return 1;
    if (Under(path, "platform")) return 0;
    return -1;
}

bool AllOf(std::string_view text, bool (*pred)(char)) { return std::all_of(text.begin(), text.end(), pred); }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsLowerWord(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// <QWidget>, <QtWidgets/QWidget>, <qglobal.h>.
bool IsQtHeader(std::string_view name) {
    if (name.starts_with("Qt") && name.find('/') != std::string_view::npos)
        return AllOf(name.substr(2, name.find('/') - 2), IsAlnum);
    if (name.size() > 1 && name[0] == 'Q') return AllOf(name.substr(1), IsAlnum);
    if (name.size() > 3 && name[0] == 'q' && name.ends_with(".h"))
        return AllOf(name.substr(1, name.size() - 3), IsLowerWord);
    return false;
}

bool IsSocketHeader(std::string_view name) {
    for (std::string_view exact : {"sys/socket.h", "sys/un.h", "netdb.h", "ifaddrs.h", "resolv.h"})
        if (name == exact) return true;
    for (std::string_view folder : {"netinet/", "arpa/", "net/"})
        if (name.starts_with(folder)) return true;
    if (!name.starts_with("linux/") || !name.ends_with(".h")) return false;
    const std::string_view base = name.substr(6, name.size() - 8);
    if (base.starts_with("if_")) return true;
    for (std::string_view header :
         {"errqueue", "icmp", "icmpv6", "in", "in6", "if", "filter", "net", "netlink", "rtnetlink", "socket"})
        if (base == header) return true;
    return false;
}

struct Include {
    int line;
    std::string name;  // as written, without the brackets or quotes
    bool angled;
    std::string resolved;  // a quoted include: the file it names, relative to the root
};

struct Rule {
    const char* text;
    std::function<bool(const std::string& file, const Include& include)> forbids;
};

const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules{
        {"the platform includes nothing above it (engine, component, frontend)",
         [](const std::string& file, const Include& i) { return Layer(file) == 0 && Layer(i.resolved) > 0; }},
        {"a layer includes only the layers below it (frontend -> component -> engine -> platform)",
         [](const std::string& file, const Include& i) {
             return Layer(file) > 0 && Layer(i.resolved) > Layer(file);
         }},
        {"Qt only in the window layer (platform/vcl, platform/views) and the program's start-up",
         [](const std::string& file, const Include& i) {
             return i.angled && IsQtHeader(i.name) && !UnderAny(file, {"platform/vcl", "platform/views"}) &&
                    file != "frontend/KorvidMain.cpp";
         }},
        {"socket headers only in the ICMP and sockets libraries (platform/icmp, platform/winsock)",
         [](const std::string& file, const Include& i) {
             return i.angled && IsSocketHeader(i.name) &&
                    !UnderAny(file, {"platform/icmp", "platform/winsock"});
         }},
        {"the engine and the component never see the window layer (platform/vcl, platform/views)",
         [](const std::string& file, const Include& i) {
             return UnderAny(file, {"engine", "component"}) &&
                    UnderAny(i.resolved, {"platform/vcl", "platform/views"});
         }},
        {"the views and stores lie under the VCL names and never include them (platform/vcl)",
         [](const std::string& file, const Include& i) {
             return UnderAny(file, {"platform/views", "platform/stores"}) &&
                    Under(i.resolved, "platform/vcl");
         }},
        {"the stores are Qt-free (platform/stores)",
         [](const std::string& file, const Include& i) {
             return Under(file, "platform/stores") && i.angled && IsQtHeader(i.name);
         }},
        {"the run database (results/run) includes only the platform below it",
         [](const std::string& file, const Include& i) {
             return Under(file, "results/run") && Layer(i.resolved) > 0;
         }},
        {"only the frontend includes the run database (results/run): it lies above the platform, the engine "
         "and the component",
         [](const std::string& file, const Include& i) {
             return Under(i.resolved, "results/run") && !Under(file, "results/run") && Layer(file) >= 0 &&
                    Layer(file) < 3;
         }},
        {"product code never includes tests, benchmarks or tools",
         [](const std::string&, const Include& i) {
             return UnderAny(i.resolved, {"tests", "bench", "tools"});
         }},
    };
    return rules;
}

std::string Relative(const fs::path& path, const fs::path& root) {
    return path.lexically_relative(root).generic_string();
}

// `#include <name>` or `#include "name"`, blanks allowed around the '#'.
std::optional<Include> ParseInclude(std::string_view text, int line) {
    auto skipBlanks = [&text] {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    };
    skipBlanks();
    if (!text.starts_with('#')) return std::nullopt;
    text.remove_prefix(1);
    skipBlanks();
    if (!text.starts_with("include")) return std::nullopt;
    text.remove_prefix(7);
    skipBlanks();
    if (text.empty() || (text.front() != '<' && text.front() != '"')) return std::nullopt;
    const bool angled = text.front() == '<';
    text.remove_prefix(1);
    const auto close = text.find(angled ? '>' : '"');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return Include{line, std::string(text.substr(0, close)), angled, ""};
}

std::vector<Include> ReadIncludes(const fs::path& root, const fs::path& file) {
    std::vector<Include> out;
    std::ifstream in(file);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::optional<Include> include = ParseInclude(text, line);
        if (!include) continue;
        if (!include->angled) {
            // As the compiler looks: beside the file first, then from the root.
            const fs::path beside = file.parent_path() / include->name;
            include->resolved = fs::exists(beside)
                                    ? Relative(beside.lexically_normal(), root)
                                    : fs::path(include->name).lexically_normal().generic_string();
        }
        out.push_back(std::move(*include));
    }
    return out;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An edge of the folder graph, with the first include that makes it.
struct Edge {
    std::string file;
    int line;
    std::string include;
};

void FindLoops(const std::map<std::string, std::map<std::string, Edge>>& graph, std::vector<Violation>& out) {
    // Tarjan's strongly connected components; every component of more than
    // one folder is a loop.
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        if (const auto it = graph.find(v); it != graph.end()) {
            for (const auto& [w, edge] : it->second) {
                if (!index.contains(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.contains(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] != index[v]) return;
        std::set<std::string> component;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            component.insert(w);
        } while (w != v);
        if (component.size() < 2) return;
        for (const auto& from : component)
            for (const auto& [to, edge] : graph.at(from))
                if (component.contains(to))
                    out.push_back({edge.file, edge.line, edge.include,
                                   "folders include each other around a loop: " + from + " -> " + to});
    };
    for (const auto& [v, edges] : graph)
        if (!index.contains(v)) visit(v);
}

}  // namespace

std::string Violation::Text() const {
    return file + ":" + std::to_string(line) + ": includes " + include + ": " + rule;
}

std::vector<Violation> Check(const fs::path& root) {
    std::vector<fs::path> files;
    for (const char* folder : kProductFolders) {
        const fs::path top = root / folder;
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc"))
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    std::vector<Violation> out;
    std::map<std::string, std::map<std::string, Edge>> graph;
    for (const fs::path& path : files) {
        const std::string file = Relative(path, root);
        for (const Include& include : ReadIncludes(root, path)) {
            const std::string shown = include.angled ? "<" + include.name + ">" : "\"" + include.name + "\"";
            for (const Rule& rule : Rules())
                if (rule.forbids(file, include)) out.push_back({file, include.line, shown, rule.text});
            if (include.resolved.empty()) continue;
            const std::string from = FolderOf(file);
            const std::string to = FolderOf(include.resolved);
            if (from != to && !to.empty()) graph[from].emplace(to, Edge{file, include.line, shown});
        }
    }
    FindLoops(graph, out);
    return out;
}

}  // namespace layers
