/*
 * Checks a source tree in passes that append to one list of violations. Check gathers the product
 * files in path order, has ReadIncludes turn each into its includes, and tries those against the
 * table from Rules; meanwhile quoted includes that cross folders add edges to a graph of folders.
 * FindLoops then searches that graph, which must be complete by then, and FindResultsUses scans
 * the code text for names that ResultsNames collects from the results headers. Paths are compared
 * as text, relative to the root and with "/" between folders.
 */
#include "tests/layers/Layers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace layers {

namespace {

// The folders Check walks, the same five that Layer ranks. Files elsewhere, such as those under
// tests, are never read, so they may include anything.
constexpr std::array kProductFolders{"engine", "component", "frontend", "results", "platform"};

// Matches whole folder names: "platform/vcl/Memo.cpp" is under "platform/vcl", but
// "platform/vclx/a.h" and "platform/vcl" itself are not. The size test comes first because it
// keeps the index within the path. An empty path is under nothing.
bool Under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool UnderAny(std::string_view path, std::initializer_list<std::string_view> folders) {
    return std::any_of(folders.begin(), folders.end(), [path](std::string_view f) { return Under(path, f); });
}

// frontend 4, component 3, engine 2, results 1, platform 0; -1 elsewhere.
int Layer(std::string_view path) {
    // An angled include has an empty resolved path and so ends at -1, which is below every layer;
    // the rules that ask for a higher layer therefore never fire on it.
    if (Under(path, "frontend")) return 4;
    if (Under(path, "component")) return 3;
    if (Under(path, "engine")) return 2;
    if (Under(path, "results")) return 1;
    if (Under(path, "platform")) return 0;
    return -1;
}

bool AllOf(std::string_view text, bool (*pred)(char)) { return std::all_of(text.begin(), text.end(), pred); }
// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsLowerWord(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// <QWidget>, <QtWidgets/QWidget>, <qglobal.h>.
bool IsQtHeader(std::string_view name) {
    // For "QtWidgets/QWidget" the slash is at 9, so the seven characters "Widgets" are tested.
    // What follows the slash is not looked at.
    if (name.starts_with("Qt") && name.find('/') != std::string_view::npos)
        return AllOf(name.substr(2, name.find('/') - 2), IsAlnum);
    if (name.size() > 1 && name[0] == 'Q') return AllOf(name.substr(1), IsAlnum);
    // "qglobal.h" has 9 characters, so 6 are taken from position 1: "global". The ending is
    // required, which keeps the standard <queue> from passing as a Qt header.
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
    // The 8 is "linux/" (6) plus ".h" (2), both known to be there by now, so the length cannot go
    // below zero: "linux/errqueue.h" has 16 characters and leaves the 8 of "errqueue".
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
    // Stays empty for an angled include, so rules about folders see nothing in it and it adds no
    // edge to the folder graph.
    std::string resolved;  // a quoted include: the file it names, relative to the root
};

// A rule is broken when forbids returns true. Its text becomes the violation's rule, and
// LayersTest.cpp looks for pieces of that wording, so a change here may need one there.
struct Rule {
    const char* text;
    std::function<bool(const std::string& file, const Include& include)> forbids;
};

// Built once, on the first call. The rules are independent and Check tries them all, so one
// include can be reported several times: a Qt header in platform/stores breaks both the general Qt
// rule and the stores' own.
const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules{
        {"the platform includes nothing above it (results, engine, component, frontend)",
         [](const std::string& file, const Include& i) { return Layer(file) == 0 && Layer(i.resolved) > 0; }},
        {"a layer includes only the layers below it (frontend -> component -> engine -> results -> platform)",
         [](const std::string& file, const Include& i) {
             // Files of layer 0 are left to the rule above, so that one include is not reported by
             // both. The same layer is allowed: engine/icmp.cpp (2) may include engine and
             // platform (0) headers, but component/Ping.h gives 3 > 2.
             return Layer(file) > 0 && Layer(i.resolved) > Layer(file);
         }},
        {"Qt only in the window layer (platform/vcl, platform/views), the summary's window (results/window) "
         "and the program's start-up",
         [](const std::string& file, const Include& i) {
             return i.angled && IsQtHeader(i.name) &&
                    !UnderAny(file, {"platform/vcl", "platform/views", "results/window"}) &&
                    file != "frontend/KorvidMain.cpp";
         }},
        {"the engine and the component never see the program's results (results)",
         [](const std::string& file, const Include& i) {
             // Needs a rule of its own because results (1) ranks below the engine (2) and the
             // component (3), so the order of the layers alone would allow it.
             return UnderAny(file, {"engine", "component"}) && Under(i.resolved, "results");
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
             // Views, stores and VCL are all in layer 0, where the comparison of layers cannot
             // tell them apart.
             return UnderAny(file, {"platform/views", "platform/stores"}) &&
                    Under(i.resolved, "platform/vcl");
         }},
        {"the stores are Qt-free (platform/stores)",
         [](const std::string& file, const Include& i) {
             return Under(file, "platform/stores") && i.angled && IsQtHeader(i.name);
         }},
        {"the results are Qt-free but for the summary's window (results, results/window)",
         [](const std::string& file, const Include& i) {
             return Under(file, "results") && !Under(file, "results/window") && i.angled &&
                    IsQtHeader(i.name);
         }},
        {"only the frontend includes the run database (results/run)",
         [](const std::string& file, const Include& i) {
             // Catches the rest of results as well: results/EchoResult.h and results/run share
             // layer 1, so the order rule lets that include through.
             return Under(i.resolved, "results/run") && !Under(file, "results/run") && Layer(file) >= 0 &&
                    Layer(file) != 4;
         }},
        {"product code never includes tests, benchmarks or tools",
         [](const std::string&, const Include& i) {
             // These folders have layer -1, so none of the rules that compare layers would notice
             // them.
             return UnderAny(i.resolved, {"tests", "bench", "tools"});
         }},
    };
    return rules;
}

// Works on the text of the paths without touching the disk, so both must be written from the same
// start: "/src/engine/icmp.h" against "/src" gives "engine/icmp.h".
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
    // Also turns away an include through a macro and #include_next, whose text goes on with
    // "_next" after the seven letters removed above.
    if (text.empty() || (text.front() != '<' && text.front() != '"')) return std::nullopt;
    const bool angled = text.front() == '<';
    text.remove_prefix(1);
    const auto close = text.find(angled ? '>' : '"');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return Include{line, std::string(text.substr(0, close)), angled, ""};
}

// Reads line by line without preprocessing, so an include in an #if branch that is not built
// counts too. A file that cannot be opened gives an empty list.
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
            // A name not found beside the file is taken from the root without asking whether it
            // exists, so includes of absent headers are still judged. Normalizing removes "..",
            // which would otherwise hide the real folder from the rules: "../Row.h" in
            // platform/views/log becomes platform/views/Row.h.
            include->resolved = fs::exists(beside)
                                    ? Relative(beside.lexically_normal(), root)
                                    : fs::path(include->name).lexically_normal().generic_string();
        }
        out.push_back(std::move(*include));
    }
    return out;
}

// The text of a source file without its comments, strings and character
// literals (each replaced by blanks, so lines keep their numbers).
std::string CodeOnly(const std::string& text) {
    // Characters are overwritten and never added or removed, so a position in the result is the
    // same position in the source.
    std::string out = text;
    enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
            case kCode:
                if (c == '/' && next == '/')
                    state = kLine;
                else if (c == '/' && next == '*')
                    state = kBlock;
                else if (c == '"')
                    state = kString;
                else if (c == '\'')
                    state = kChar;
                else
                    continue;
                // Ordinary code has left through the continue above; just the first character of a
                // comment or literal gets here.
                out[i] = ' ';
                break;
            case kLine:
                if (c == '\n')
                    state = kCode;
                else
                    out[i] = ' ';
                break;
            case kBlock:
                if (c == '*' && next == '/') {
                    // The closing "/" exists, since next was read from it. It is stepped over so
                    // that it cannot be taken for the start of another comment.
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    state = kCode;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
            case kString:
            case kChar:
                if (c == '\\') {
                    out[i] = ' ';
                    // The escaped character is consumed with its backslash, so \" does not end the
                    // string. A newline is left in place to keep the line count.
                    if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
                } else if ((state == kString && c == '"') || (state == kChar && c == '\'') || c == '\n') {
                    // A newline also ends an unclosed literal, so a lone quote blanks no more than
                    // the rest of its line.
                    if (c != '\n') out[i] = ' ';
                    state = kCode;
                } else {
                    out[i] = ' ';
                }
                break;
        }
    }
    return out;
}

// ResultsNames cuts out names with this test and FindResultsUses cuts words with it; the two must
// agree or a name would never match its use.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The names the program's results declare in their headers, and their
// namespace. The run database (results/run) is left out: its own rule
// above keeps it to the frontend, and its names (Open, Reason) are words
// the platform uses for its own.
std::set<std::string> ResultsNames(const fs::path& root) {
    // Starting with the namespace lets "results::" be found whatever name follows it, even in a
    // tree without a results folder.
    std::set<std::string> names{"results"};
    const fs::path top = root / "results";
    if (!fs::is_directory(top)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        if (Under(Relative(entry.path(), root), "results/run")) continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            line = CodeOnly(line);
            // Relies on declarations starting in the first column: indented lines are taken for
            // members or bodies. CodeOnly must run first, as it turns a leading "//" into blanks
            // that this test then skips.
            if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '}') continue;
            std::string_view rest(line);
            // "enum class " has to come before "enum ", or "enum class Kind" would yield the name
            // "class".
            for (std::string_view key : {"class ", "struct ", "enum class ", "enum "}) {
                if (!rest.starts_with(key)) continue;
                rest.remove_prefix(key.size());
                std::size_t n = 0;
                while (n < rest.size() && IsWordChar(rest[n])) ++n;
                // Not a declaration made elsewhere ("class QWidget;").
                if (n > 0 && rest.substr(n).find(';') != 0) names.emplace(rest.substr(0, n));
                // The break leaves just the inner loop; with rest emptied, the search for "("
                // below fails and the line is done.
                rest = {};
                break;
            }
            // A function: a return type, then the name right before the
            // first "(".
            const auto paren = rest.find('(');
            // Leaves out initialized variables ("=" before the parenthesis) and lines without a
            // blank before it, such as static_assert(...), which have no return type.
            if (paren == std::string_view::npos || rest.starts_with("using ") ||
                rest.starts_with("template") ||
                rest.substr(0, paren).find_first_of("=;") != std::string_view::npos ||
                rest.substr(0, paren).find(' ') == std::string_view::npos)
                continue;
            std::size_t end = paren;
            while (end > 0 && rest[end - 1] == ' ') --end;
            // In "std::string EchoCaption(const EchoResult& echo);" the parenthesis is at 23 and
            // the walk back stops at 12, giving "EchoCaption". For "operator<(" the walk finds no
            // word character, and the empty name is dropped below.
            std::size_t begin = end;
            while (begin > 0 && IsWordChar(rest[begin - 1])) --begin;
            if (begin < end && !std::isdigit(static_cast<unsigned char>(rest[begin])))
                names.emplace(rest.substr(begin, end - begin));
        }
    }
    return names;
}

// Every use of those names in the code below the results (platform, the
// engine, the component), with or without an include.
void FindResultsUses(const fs::path& root, const std::vector<fs::path>& files, std::vector<Violation>& out) {
    const std::set<std::string> names = ResultsNames(root);
    for (const fs::path& path : files) {
        const std::string file = Relative(path, root);
        if (!UnderAny(file, {"platform", "engine", "component"})) continue;
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string code = CodeOnly(text);
        int line = 1;
        // The loop has no step of its own: each branch must move i forward, or it would never end.
        for (std::size_t i = 0; i < code.size();) {
            if (code[i] == '\n') {
                ++line;
                ++i;
                continue;
            }
            // Stops at the newline rather than after it, so that the branch above still counts the
            // line.
            if (code[i] == '#') {  // a directive: includes are checked above
                while (i < code.size() && code[i] != '\n') ++i;
                continue;
            }
            if (!IsWordChar(code[i])) {
                ++i;
                continue;
            }
            std::size_t n = i;
            while (n < code.size() && IsWordChar(code[n])) ++n;
            const std::string word = code.substr(i, n - i);
            // A word after "." or "->" belongs to some object and may share its spelling with a
            // results name by chance, so it is not counted.
            const bool member =
                i > 0 && (code[i - 1] == '.' || (i > 1 && code[i - 2] == '-' && code[i - 1] == '>'));
            if (!member && names.contains(word))
                out.push_back(
                    {file, line, word,
                     "the code below the program's results (platform, engine, component) uses none of "
                     "their names",
                     true});
            // Jumping past the whole word means that EchoResult is never found inside a longer
            // name such as EchoResultView.
            i = n;
        }
    }
}

// "platform/rtl/SysUtils.h" gives "platform/rtl"; a path without a slash gives an empty string,
// which Check keeps out of the graph as a target.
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
    // Holds the same folders as stack, for quick lookup; the two must change together.
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    int next = 0;
    // A std::function so that the lambda can call itself. With engine 0, platform/kernel 1 and
    // platform/rtl 2, an include from rtl back to engine lowers low of rtl to 0; kernel takes the
    // 0 on return, and engine, whose low equals its index, pops all three as one loop.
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
                    // A folder already off the stack belongs to a finished component and must not
                    // lower this one.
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
        // One folder alone is no loop, and Check adds no edge from a folder to itself.
        if (component.size() < 2) return;
        // Reports each edge inside the component, so two folders including each other give two
        // violations. The at() cannot throw: a folder in a component of two or more has an edge
        // leading out.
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
    return file + ":" + std::to_string(line) + (use ? ": uses " : ": includes ") + include + ": " + rule;
}

std::vector<Violation> Check(const fs::path& root) {
    std::vector<fs::path> files;
    for (const char* folder : kProductFolders) {
        const fs::path top = root / folder;
        // A missing folder is passed over, so a partial tree can be checked.
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc"))
                files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order. Sorting keeps the report the same between runs and
    // settles which include counts as the first for an edge.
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
            // emplace leaves an existing edge alone, so the first include in path order is the one
            // a loop is reported with.
            if (from != to && !to.empty()) graph[from].emplace(to, Edge{file, include.line, shown});
        }
    }
    FindLoops(graph, out);
    FindResultsUses(root, files, out);
    return out;
}

}  // namespace layers
