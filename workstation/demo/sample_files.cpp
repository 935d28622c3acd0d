// Writes what trying the station with simulated phones needs: a sample FLS file that boots the
// simulated phone and is flashed to it, and a configuration file (.spk) that names it for two
// channels on COM1 and COM2. Usage: kestrion_sample_files <folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "SampleFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrion_sample_files <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::string fls = prgfixture::WriteBootableFls(folder + "/sample.fls", 5, prgfixture::Pattern(0x40000, 1));
  const std::string spk = folder + "/sample.spk";
  std::ofstream out(spk, std::ios::binary | std::ios::trunc);
  out << "[Files]\nFLS=" << fls << "\n[Flags]\nDownloadFLS=1\nDownloadEEP=0\nDownloadCust=0\n"
      << "[Ports]\nFirstPort=COM1\nNumberOfPorts=2\nSpeed=115200\n";
  if (!out) {
    std::cerr << "cannot write " << spk << "\n";
    return 1;
  }
  std::cout << spk << "\n";
  return 0;
}
