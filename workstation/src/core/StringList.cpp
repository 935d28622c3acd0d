// TStringList: an ordered list of 8-bit strings.
#include "StringList.h"

#include "StrUtils.h"

int TStringList::Add(const std::string& s) { return AddObject(s, 0); }

int TStringList::AddObject(const std::string& s, int object) {
  Items.push_back(s);
  Objs.push_back(object);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& s) {
  if (index < 0 || index > Count()) index = Count();
  Items.insert(Items.begin() + index, s);
  Objs.insert(Objs.begin() + index, 0);
}

void TStringList::Delete(int index) {
  if (index >= 0 && index < Count()) {
    Items.erase(Items.begin() + index);
    Objs.erase(Objs.begin() + index);
  }
}

void TStringList::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  std::string s = Items[static_cast<size_t>(from)];
  int object = Objs[static_cast<size_t>(from)];
  Delete(from);
  Insert(to, s);
  Objs[static_cast<size_t>(to)] = object;
}

int TStringList::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items[static_cast<size_t>(i)], s)) return i;
  return -1;
}
