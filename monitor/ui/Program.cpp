/*
 * Creates the main window and its session first, then the update and setup windows as its children
 * on that session. The update window is handed to the main window so that its Update button can
 * open it.
 */
#include "monitor/ui/Program.h"

#include "config/ui/UFormSetup.h"
#include "monitor/ui/ProgramIcon.h"
#include "update/ui/UFormSoftware.h"

ProgramWindows CreateProgramWindows(const TFormMain::Environment& env)
{
    ProgramWindows w;
    w.main = std::make_unique<TFormMain>(env);
    w.main->setWindowIcon(ProgramIcon()); // the other two are its children and show it too
    w.software = new TFormSoftware(w.main->Session(), env.settingsPath, w.main.get());
    w.setup = new TFormSetup(w.main->Session(), env.settingsPath, w.main.get(), env.messageBoxes);
    w.main->SetUpdateWindow(w.software);
    return w;
}
