#pragma once
// Names of the files in the temporary folder: the random number and
// the sanitising that keeps every name one harmless component inside the folder.

#include <cstdint>
#include <string>

namespace tessivar {

// A random 32-bit value taken as signed, made non-negative, divided by 1,000,000: 0 to 2147.
int TempFileNumber(uint32_t random_value);
// The same from the system's secure random source.
int DrawTempFileNumber();

// The extension list cut at its first ";".
std::string FirstExtension(const std::string& extension_list);

// One file-name component that no command line can misread: every ASCII byte other than letters,
// digits and ._-+,=@%! becomes "_" ("/", NUL, blanks, quotes, "$", "`" and the like); bytes of
// UTF-8 sequences stay. Cut (keeping a short extension, never inside a UTF-8 sequence) so that it
// fits `max_bytes`.
std::string SanitiseFileName(const std::string& name, size_t max_bytes = 255);

// The longest start of `text` of at most `max_bytes` that doesn't end inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t max_bytes);

// "%d_%s" of a copy, sanitised to one component.
std::string TempCopyName(int number, const std::string& name);
// "VirusTotalCheck_%d.html".
std::string VirusTotalPageName(int number);

}  // namespace tessivar
