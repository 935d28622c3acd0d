// The library as a host loads it: by path with dlopen, its seventeen names and no others, and every
// export before any address was stored.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Floorlink.h"

namespace {

// Compared as a whole set with the names found in the library file, so a missing export and an
// extra one both fail. A change to the exports has to be made here too.
const std::set<std::string> kExports = {
    "Floorlink_Start", "Floorlink_Complete", "Floorlink_NC_Complete", "Floorlink_Serialize",
    "Floorlink_Data_Collect_bak20090410", "Floorlink_GetSFCState", "Floorlink_GetMEIDbySFC_bak20090410",
    "Floorlink_GetDatabySFC", "Floorlink_GetSerializeStatebySFC", "Floorlink_GetShopOrderbySFC",
    "Floorlink_GetServerDateTime", "Floorlink_GetNumberbySFC", "Floorlink_Data_Collect", "setPublicValues",
    "Floorlink_CreateNumberbySFC", "Floorlink_GetKRTPNBySFC", "Floorlink_AssembleComponents"};

// The symbols the library file defines in its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const char* path) {
  // A file that cannot be opened leaves the image empty; the size check below then returns an
  // empty set, which the comparison with kExports reports.
  std::ifstream f(path, std::ios::binary);
  // The parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  // The headers and symbols are copied out with memcpy, since the offsets in a byte string promise
  // no alignment for the ELF structures.
  std::memcpy(&eh, image.data(), sizeof eh);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  // The whole section table is copied, because a symbol section names its string table by an index
  // into it.
  std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of the section that holds its names.
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (std::size_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + at, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined symbols are the ones the library takes from others, and local ones cannot be
      // looked up from outside, so neither counts as an export.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC && ELF64_ST_TYPE(sym.st_info) != STT_OBJECT) continue;
      // st_name is an offset into the string table; the name runs from there to its NUL.
      names.insert(image.c_str() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

}  // namespace

// Checks the names twice: in the file's symbol table, which also shows unwanted extras, and
// through dlsym, which can only show that the wanted ones resolve.
TEST(Library, ExportsItsSeventeenNamesAndNothingElse) {
  EXPECT_EQ(definedDynamicSymbols(FLOORLINK_LIBRARY), kExports);
  // RTLD_NOW resolves all function references at load, so a missing dependency fails here and not
  // at a first call. RTLD_LOCAL keeps the library's symbols out of the global scope, so they are
  // reached through the handle.
  void* lib = dlopen(FLOORLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : kExports) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  dlclose(lib);
}

// Calls the sixteen request exports with no address stored, then again after setPublicValues has
// been given two empty ones, which it accepts without storing anything.
TEST(Library, EveryExportGivesUrlErrorBeforeAnAddressIsStored) {
  // This process loads the library only here, so its addresses are still the empty ones of a fresh load.
  void* lib = dlopen(FLOORLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using S = const char*;
  // dlsym gives an untyped pointer, so each call below casts it to one of the function types. The
  // compiler cannot check that cast against Floorlink.h: a changed parameter list has to be
  // followed here by hand.
  const auto fn = [lib](const char* name) { return dlsym(lib, name); };
  using F4 = bool (*)(S, S, S, S, char*);
  using F6 = bool (*)(S, S, S, S, S, S, char*);
  using F7 = bool (*)(S, S, S, S, S, S, S, char*);
  using F8 = bool (*)(S, S, S, S, S, S, S, S, char*);
  using F10 = bool (*)(S, S, S, S, S, S, S, S, S, S, char*);
  // The number in a function type's name is the count of text arguments ahead of the output
  // buffer, and this one text fills all of them.
  const S a = "A";
  const std::vector<std::pair<const char*, std::function<bool(char*)>>> calls = {
      {"Floorlink_Start", [&](char* o) { return F6(fn("Floorlink_Start"))(a, a, a, a, a, a, o); }},
      {"Floorlink_Complete", [&](char* o) { return F6(fn("Floorlink_Complete"))(a, a, a, a, a, a, o); }},
      {"Floorlink_NC_Complete", [&](char* o) { return F8(fn("Floorlink_NC_Complete"))(a, a, a, a, a, a, a, a, o); }},
      {"Floorlink_Serialize", [&](char* o) { return F7(fn("Floorlink_Serialize"))(a, a, a, a, a, a, a, o); }},
      {"Floorlink_Data_Collect_bak20090410",
       [&](char* o) { return F8(fn("Floorlink_Data_Collect_bak20090410"))(a, a, a, a, a, a, a, a, o); }},
      {"Floorlink_GetSFCState", [&](char* o) { return F4(fn("Floorlink_GetSFCState"))(a, a, a, a, o); }},
      {"Floorlink_GetMEIDbySFC_bak20090410",
       [&](char* o) { return F4(fn("Floorlink_GetMEIDbySFC_bak20090410"))(a, a, a, a, o); }},
      {"Floorlink_GetDatabySFC", [&](char* o) { return F4(fn("Floorlink_GetDatabySFC"))(a, a, a, a, o); }},
      {"Floorlink_GetSerializeStatebySFC",
       [&](char* o) { return F4(fn("Floorlink_GetSerializeStatebySFC"))(a, a, a, a, o); }},
      {"Floorlink_GetShopOrderbySFC", [&](char* o) { return F4(fn("Floorlink_GetShopOrderbySFC"))(a, a, a, a, o); }},
      {"Floorlink_GetServerDateTime", [&](char* o) { return F4(fn("Floorlink_GetServerDateTime"))(a, a, a, a, o); }},
      {"Floorlink_GetNumberbySFC", [&](char* o) { return F6(fn("Floorlink_GetNumberbySFC"))(a, a, a, a, a, a, o); }},
      {"Floorlink_Data_Collect",
       [&](char* o) { return F10(fn("Floorlink_Data_Collect"))(a, a, a, a, a, a, a, a, a, a, o); }},
      {"Floorlink_CreateNumberbySFC",
       [&](char* o) { return F7(fn("Floorlink_CreateNumberbySFC"))(a, a, a, a, a, a, a, o); }},
      {"Floorlink_GetKRTPNBySFC", [&](char* o) { return F4(fn("Floorlink_GetKRTPNBySFC"))(a, a, a, a, o); }},
      {"Floorlink_AssembleComponents",
       [&](char* o) { return F8(fn("Floorlink_AssembleComponents"))(a, a, a, a, a, a, a, a, o); }},
  };
  // The seventeen names without setPublicValues, which has another signature and is called on its
  // own below.
  ASSERT_EQ(calls.size(), 16u);
  // An ASSERT in this lambda leaves only the lambda, so a missing export ends the current pass and
  // not the test.
  const auto everyExportSaysUrlError = [&] {
    for (const auto& [name, call] : calls) {
      ASSERT_NE(fn(name), nullptr) << name;
      char out[FLOORLINK_OUT_SIZE];
      // Filled with a byte that is not NUL, so the comparison below needs the terminator written
      // by the export.
      std::memset(out, 'x', sizeof out);
      EXPECT_FALSE(call(out)) << name;
      EXPECT_STREQ(out, "URL error") << name;
    }
  };
  everyExportSaysUrlError();
  // Empty addresses keep the empty ones.
  using SetPublicValues = bool (*)(S, S, char*);
  char message[FLOORLINK_MESSAGE_SIZE];
  // Both lengths are zero, so neither array is written; the call still succeeds and empties the
  // message.
  ASSERT_TRUE(SetPublicValues(fn("setPublicValues"))("", "", message));
  EXPECT_STREQ(message, "");
  everyExportSaysUrlError();
  dlclose(lib);
}
