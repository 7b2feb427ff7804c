#pragma once
// Containers read through the libyal libraries; used by OpenEvidence only.

#include <memory>
#include <string>

#include "evidence/evidence.h"

namespace tessivar::evidence {

// The container format of the regular file at `path`, told by its signature; false when it is
// none (so raw).
bool ContainerFormatOf(const std::string& path, EvidenceFormat& format);

// What the file at `path` is when it is a disk format Tessivar can't read (a VDI, an Ex01 this
// libewf can't open, a VHD cut short of its footer), as a sentence; empty when it is none of them.
std::string UnreadableFormatOf(const std::string& path);

// True when the file at `path` starts as an Ex01 or Lx01 segment does.
bool IsEwfVersion2(const std::string& path);

// An E01 whose chunks `workers` threads inflate ahead of the reader (none: the reader alone).
std::shared_ptr<EvidenceRange> OpenEwf(const std::string& path, std::string* error, unsigned workers = 0);
std::shared_ptr<EvidenceRange> OpenVhdi(const std::string& path, std::string* error);
// `compressed`, when given, says whether its grains are compressed (streamOptimized).
std::shared_ptr<EvidenceRange> OpenVmdk(const std::string& path, std::string* error, bool* compressed = nullptr);
std::shared_ptr<EvidenceRange> OpenQcow(const std::string& path, std::string* error);

// True when the file at `path` starts with a QCOW signature.
bool IsQcow(const std::string& path);

}  // namespace tessivar::evidence
