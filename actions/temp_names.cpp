#include "actions/temp_names.h"

#include "platform/temp_folder.h"

namespace tessivar {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

int TempFileNumber(uint32_t random_value) {
  // Widened first: negating the most negative 32-bit value would overflow.
  int64_t value = static_cast<int32_t>(random_value);
  if (value < 0) value = -value;
  return static_cast<int>(value / 1000000);
}

int DrawTempFileNumber() { return TempFileNumber(SecureRandom32()); }

std::string FirstExtension(const std::string& extension_list) {
  return extension_list.substr(0, extension_list.find(';'));
}

std::string SanitiseFileName(const std::string& name, size_t max_bytes) {
  // A registered viewer may hand its argument to a shell ("sh -c 'viewer %f'"): the path of a
  // copy then must hold nothing a shell acts on.
  static const std::string kPlain = "._-+,=@%!";
  std::string clean = name;
  for (char& c : clean) {
    unsigned char u = static_cast<unsigned char>(c);
    bool keep = u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                kPlain.find(c) != std::string::npos;
    if (!keep) c = '_';
  }
  if (clean.empty() || clean == "." || clean == "..") clean = "_" + clean;
  if (clean.size() <= max_bytes) return clean;
  std::string extension;
  size_t dot = clean.rfind('.');
  if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 16) extension = clean.substr(dot);
  return CutUtf8(clean.substr(0, clean.size() - extension.size()), max_bytes - extension.size()) + extension;
}

std::string TempCopyName(int number, const std::string& name) {
  std::string prefix = std::to_string(number) + "_";
  return prefix + SanitiseFileName(name, 255 - prefix.size());
}

std::string VirusTotalPageName(int number) { return "VirusTotalCheck_" + std::to_string(number) + ".html"; }

}  // namespace tessivar
