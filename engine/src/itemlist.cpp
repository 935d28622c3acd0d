// Item list: pairs in one array grown by twenty at a time, sorted stably so that a name listed twice
// is always found at its first entry.
#include "itemlist.h"

#include <algorithm>
#include <cstring>

#include "core.h"

namespace {

// Byte-wise order with a null name before any name.
int compare_names(const char* a, const char* b) {
  // Two nulls give 0, a null against a name -1, a name against a null 1.
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  // Unsigned bytes put 0x80 and above after ASCII, whatever the sign of char.
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return int(*x) - int(*y);
}

// Null comes back both for an empty name and for short memory; item_list_add tells them apart by
// looking at the name again.
char* copy_name(const char* name) {
  if (!name || !*name) return nullptr;
  const size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(dl_alloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

}  // namespace

ItemList* item_list_create() {
  auto* list = static_cast<ItemList*>(dl_alloc(sizeof(ItemList)));
  // Values are not freed until the caller sets a destructor.
  if (list) *list = ItemList{0, nullptr, 0, nullptr, 0};
  return list;
}

void item_list_destroy(ItemList* list) {
  if (!list) return;
  item_list_clear(list);
  dl_free(list);
}

int32_t item_list_add(const char* name, void* value, ItemList* list) {
  if (!list) return -1;
  // Grows while one slot is still free: the first add makes room for 20, and the add at count 19
  // for 39.
  if (list->count + 1 >= list->capacity) {
    const int32_t capacity = list->count + 20;
    auto* pairs = static_cast<ItemPair*>(dl_alloc(sizeof(ItemPair) * size_t(capacity)));
    if (!pairs) return -1;
    if (list->count > 0) std::memcpy(pairs, list->pairs, sizeof(ItemPair) * size_t(list->count));
    // Freed only after the copy, so a failed allocation leaves the list as it was.
    dl_free(list->pairs);
    list->pairs = pairs;
    list->capacity = capacity;
  }
  char* copy = copy_name(name);
  // The count has not moved yet, so the list is unchanged but for its room, and the value stays
  // the caller's.
  if (name && *name && !copy) return -1;
  list->pairs[list->count] = ItemPair{copy, value};
  list->sorted = 0;
  return list->count++;
}

int32_t item_list_find(const char* name, const ItemList* list) {
  if (!name || !list || !list->pairs) return -1;
  if (list->sorted) {
    const ItemPair* begin = list->pairs;
    const ItemPair* end = begin + list->count;
    // This must be the order item_list_sort used. For a, b, b a search for b lands on index 1, the
    // first of the equals.
    const ItemPair* at = std::lower_bound(begin, end, name, [](const ItemPair& p, const char* n) {
      return compare_names(p.name, n) < 0;
    });
    // Entries added with an empty name hold null, so a search for "" finds none of them.
    if (at != end && at->name && compare_names(at->name, name) == 0) return int32_t(at - list->pairs);
    return -1;
  }
  for (int32_t i = 0; i < list->count; ++i)
    if (list->pairs[i].name && std::strcmp(list->pairs[i].name, name) == 0) return i;
  return -1;
}

void item_list_clear(ItemList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->destructor && list->pairs[i].value) list->destructor(list->pairs[i].value);
    dl_free(list->pairs[i].name);
  }
  dl_free(list->pairs);
  // The list can be filled again after this; its destructor stays set.
  list->pairs = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->sorted = 0;
}

const char* item_list_name(int32_t index, const ItemList* list) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  // Null also stands for an entry without a name, so it does not prove the index wrong.
  return list->pairs[index].name;
}

void* item_list_value(int32_t index, const ItemList* list) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  return list->pairs[index].value;
}

void item_list_sort(ItemList* list) {
  if (!list) return;
  if (list->pairs)
    std::stable_sort(list->pairs, list->pairs + list->count,
                     [](const ItemPair& a, const ItemPair& b) { return compare_names(a.name, b.name) < 0; });
  // Sorting moves pairs, so indexes handed out earlier no longer hold. The next add clears the
  // mark and searches turn linear again.
  list->sorted = 1;
}
