// The program's windows wired together on one session: the main window,
// then the update window and the setup window as its children, in the order
// the program creates them. The program, the tests, the window benchmark
// and the screenshot tool all start from here.
#pragma once

#include "monitor/ui/UFormMain.h"

#include <memory>

class TFormSoftware;
class TFormSetup;

struct ProgramWindows {
    std::unique_ptr<TFormMain> main; // owns the other two
    TFormSoftware* software = nullptr;
    TFormSetup* setup = nullptr;
};

// The message boxes of the environment serve the main and the setup window
// (none: real ones).
ProgramWindows CreateProgramWindows(const TFormMain::Environment& env);
