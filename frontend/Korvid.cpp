// The program: creates the main window and the about box, then runs the
// message loop until the main window has closed.
#include <exception>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/vcl/Vcl.h"

int main(int argc, char** argv) {
    vcl::TApplication application(argc, argv);
    try {
        vcl::Application->Initialize();
        vcl::Application->CreateForm(KorvidForm);
        vcl::Application->CreateForm(AboutBox);
    } catch (const std::exception& e) {
        // Start-up has no handler of its own: the error is shown and the
        // program ends without its window.
        vcl::Application->HandleException(e);
        return 1;
    }
    vcl::Application->Run();
    return 0;
}
