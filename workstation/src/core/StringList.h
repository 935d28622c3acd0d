// TStringList: an ordered list of 8-bit strings, as the settings record and the windows keep their
// file lists and histories. Each entry may carry a number as its object (a port list's port numbers);
// the object moves with its entry, and an entry added without one carries 0.
#pragma once

#include <string>
#include <vector>

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> items) : Items(items), Objs(items.size(), 0) {}

  int Count() const { return static_cast<int>(Items.size()); }
  bool Empty() const { return Items.empty(); }
  const std::string& operator[](int i) const { return Items.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return Items.at(static_cast<size_t>(i)); }

  int Add(const std::string& s);
  int AddObject(const std::string& s, int object);
  int Objects(int i) const { return Objs.at(static_cast<size_t>(i)); }
  void SetObject(int i, int object) { Objs.at(static_cast<size_t>(i)) = object; }
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Move(int from, int to);
  void Clear() {
    Items.clear();
    Objs.clear();
  }
  // The first entry equal to s ignoring ASCII case, or -1.
  int IndexOf(const std::string& s) const;

  const std::vector<std::string>& Strings() const { return Items; }
  bool operator==(const TStringList& other) const { return Items == other.Items; }

 private:
  std::vector<std::string> Items;
  std::vector<int> Objs;  // parallel to Items
};
