#pragma once
// The private folder that holds copies of streams and lookup pages: the user's own, never a
// link, created on demand and checked before every use, removed when the window closes.

#include <cstdint>
#include <string>

namespace tessivar {

inline constexpr char kTempFolderName[] = "Tessivar_Temp";

// $XDG_RUNTIME_DIR/Tessivar_Temp, else ${TMPDIR:-/tmp}/Tessivar_Temp-<uid>. Not created here.
std::string TempFolderPath();

// Creates the folder when missing (mode 0700) and checks that it is a real folder owned by this
// user with no group or other access. False when it can't be made or isn't ours.
bool EnsureTempFolder();

// Creates `name` (one path component) in the checked folder, O_EXCL|O_NOFOLLOW, mode 0600. A file
// already there under that name is replaced, as a later copy replaces an earlier one. Returns the
// open descriptor (the caller closes it) and the full path, or -1.
int CreateTempFolderFile(const std::string& name, std::string* full_path);

// Removes the folder and everything in it. Links inside are removed, never followed; a folder that
// is not ours is left alone. False when anything stayed.
bool DeleteTempFolder();

// A random 32-bit value from the system's secure source.
uint32_t SecureRandom32();

}  // namespace tessivar
