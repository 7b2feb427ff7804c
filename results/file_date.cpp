#include "results/file_date.h"

#include "platform/system.h"

namespace tessivar {

std::string GetFileDate(StreamSource& source, const std::string& path) {
  auto created = source.CreationTime(path);
  return created ? LocalDateText(*created) : std::string();
}

}  // namespace tessivar
