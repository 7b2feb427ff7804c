// Where a snapshot's parent is looked for: beside the snapshot, by its last name only.

#include "evidence/container_evidence.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

std::string LastName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ParentBeside(const std::string& child, const std::string& hint, std::string* why) {
  std::string name = LastName(hint);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    if (why) *why = "a snapshot whose parent it doesn't name";
    return {};
  }
  std::string child_name = LastName(child);
  if (name == child_name) {
    if (why) *why = "a snapshot that names itself as its parent";
    return {};
  }
  std::string folder = child.substr(0, child.size() - child_name.size());
  std::string parent = (folder.empty() ? std::string() : folder) + name;
  if (TypeOfFile(parent) != FileType::kRegular) {
    if (why) *why = "a snapshot of " + name + ", which isn't here";
    return {};
  }
  return parent;
}

}  // namespace tessivar::evidence
