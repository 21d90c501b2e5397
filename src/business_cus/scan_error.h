// How a scan fails: the value every stage of the scanner returns up to main,
// which alone reports it and ends the process.
#pragma once

#include <string>

namespace tessary::business_cus {

struct ScanError {
  std::string text;   // "open DIR: permission denied", ...
  bool walk = false;  // it ended the walk: echoed on standard output too
};

}  // namespace tessary::business_cus
