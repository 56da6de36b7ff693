// File and folder work of runtime provisioning, in the forms an elevated
// setup needs in a temporary folder that less trusted programs can write:
// no name is written through a link, and deleting never follows one.
#pragma once

#include <string>

#include "setup/win32/handles.h"

namespace Tesserine::Setup::Runtime {

// Makes `folder` a real folder, with any missing parent. An existing folder
// is kept with what it holds; a link at its name is removed (never what it
// points to) and a real folder made. A file at its name raises an I/O error.
void CreateRealFolder(const std::wstring& folder);

// Creates `path` for reading and writing, shared with no one, empty. An
// existing file there is truncated; a link or a file with more than one name
// there is removed first and a new file made, so nothing elsewhere is written.
Win32::UniqueFile CreateOutputFile(const std::wstring& path);

// Opens an existing file for reading with read sharing only: while it is
// held, nobody can write, replace, rename or delete it. A link at the name
// raises AccessDenied.
Win32::UniqueFile HoldForReading(const std::wstring& path);

// Deletes `path` and, when it is a real folder, everything below it. Links
// are removed as links at every depth, `path` itself included. Goes on past
// entries that cannot be deleted; false when anything stayed behind.
bool DeleteTree(const std::wstring& path) noexcept;

}  // namespace Tesserine::Setup::Runtime
