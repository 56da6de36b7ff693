#include "setup/core/program.h"

#include <memory>

#include "setup/core/errors.h"
#include "setup/core/switches.h"
#include "setup/win32/paths.h"
#include "setup/window/dialog.h"

namespace Tesserine::Setup {
namespace {

constexpr wchar_t kUnexpectedSentence[] =
    L"Something unexpected stopped setup. Nothing on your display was changed. Restart your PC "
    L"and run setup again.";

std::unique_ptr<ProgramState>& StateSlot() {
  static std::unique_ptr<ProgramState> state;
  return state;
}

// The folder of a /DIR= argument in its plain form, made absolute against
// the current folder; nothing when it is empty, only blanks, has no plain
// form, or Windows can't make it full. Every later test of the folder (the
// running copies' paths, the payload's names) compares plain full paths.
std::optional<std::wstring> DirFolder(const std::wstring& argument) {
  std::wstring value = DirSwitchValue(argument);
  if (value.find_first_not_of(L" \t") == std::wstring::npos) return std::nullopt;
  std::optional<std::wstring> plain = Win32::PlainPathForm(value);
  if (!plain) return std::nullopt;
  try {
    std::wstring full = Win32::FullPath(*plain);
    if (Win32::PlainPathForm(full) != full) return std::nullopt;  // a current folder in such a form
    // An existing folder is taken by its long name: a short-name spelling
    // would hide the copies running there from the folder test.
    if (std::optional<std::wstring> longForm = Win32::LongPath(full)) full = std::move(*longForm);
    // A folder that resolves further when made full again (a "..." segment
    // under Wine) would be one folder to this test and another to every
    // later call.
    if (Win32::FullPath(full) != full) return std::nullopt;
    return full;
  } catch (const SetupError&) {
    return std::nullopt;
  }
}

}  // namespace

ProgramState& Program::State() {
  auto& slot = StateSlot();
  if (!slot) slot = std::make_unique<ProgramState>();
  return *slot;
}

// Destroys the old state, so a reference taken from State() earlier must not be used afterwards.
void Program::ResetStateForTests() { StateSlot() = std::make_unique<ProgramState>(); }

RunMode Program::ReadSwitches(const std::vector<std::wstring>& arguments) {
  ProgramState& state = State();
  Installer& installer = state.TheInstaller;
  RunMode mode = RunMode::Window;
  for (const std::wstring& argument : arguments) {
    if (MatchesSwitch(argument, L"/QUIET")) {
      mode = RunMode::Quiet;
    } else if (MatchesSwitch(argument, L"/NOREGISTER")) {
      installer.Register = false;
    } else if (MatchesSwitch(argument, L"/NORUNTIME")) {
      installer.InstallRuntime = false;
    } else if (MatchesSwitch(argument, L"/NOLAUNCH")) {
      state.ShowOpenButton = false;
    } else if (IsDirSwitch(argument)) {
      // A later /DIR= replaces an earlier one, an unusable one included.
      if (auto folder = DirFolder(argument)) {
        installer.TargetDir = *folder;
        // With `/DIR=C:\A /DIR=` the target stays C:\A but the sentence is set, so the install
        // fails; in the reverse order the sentence is cleared here and the install goes on.
        state.UnusableDir.reset();
      } else {
        state.UnusableDir = std::wstring(kBadDirSentence);
      }
    } else if (MatchesSwitch(argument, L"/CHECKRUNTIME")) {
      // Wins over a /QUIET read earlier, though what earlier switches stored in the state remains.
      return RunMode::CheckRuntime;  // later arguments are never looked at
    }
    // Anything else is ignored.
  }
  return mode;
}

int Program::Main(const std::vector<std::wstring>& arguments) {
  // Taken first, so the state exists before another thread could ask for it; the creation in
  // State() takes no lock.
  ProgramState& state = State();
  switch (ReadSwitches(arguments)) {
    case RunMode::CheckRuntime:
      return state.TheInstaller.CheckRuntimeDownload() ? 0 : 1;
    case RunMode::Quiet:
      RunSafely();
      return state.Error ? 1 : 0;
    case RunMode::Window:
      break;
  }
  return RunWindowMode();
}

void Program::RunSafely() noexcept {
  ProgramState& state = State();
  try {
    try {
      // Thrown inside the inner try, so an unusable folder is logged and stored like any other
      // expected failure, before Run touches anything.
      if (state.UnusableDir) throw InstallFailed(*state.UnusableDir);
      state.TheInstaller.Run();
    } catch (const InstallFailed& failure) {
      // InstallFailed is itself a std::exception, so its handler has to come first; otherwise the
      // user would get the general sentence instead of the finished one.
      Installer::Log(L"Failed: " + failure.Message());
      state.Error = failure.Message();
    } catch (const std::exception& error) {
      // The details go to the log only; the failed page gets the general sentence.
      Installer::Log(L"Failed unexpectedly: " + FullTextOf(error));
      state.Error = kUnexpectedSentence;
    } catch (...) {
      Installer::Log(L"Failed unexpectedly: Exception");
      state.Error = kUnexpectedSentence;
    }
  } catch (...) {
    // Logging itself failed (out of memory): the sentence still decides.
    if (!state.Error) state.Error = kUnexpectedSentence;
  }
}

}  // namespace Tesserine::Setup
