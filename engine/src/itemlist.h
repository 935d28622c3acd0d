// Item list: a growable list of (name, value) pairs, found by name with a binary search once sorted.
// Names are copied in; values are the caller's, owned by the list when it has a destructor.
#pragma once

#include <cstdint>

using ItemDestructor = void (*)(void* value);

struct ItemPair {
  char* name;  // null for an empty or missing name
  void* value;
};

struct ItemList {
  int32_t count;
  ItemDestructor destructor;  // null: values are not freed
  int32_t capacity;
  ItemPair* pairs;
  uint8_t sorted;
};

ItemList* item_list_create();
void item_list_destroy(ItemList* list);
// Appends the pair (the list becomes unsorted); the new index, or -1 when memory is short.
int32_t item_list_add(const char* name, void* value, ItemList* list);
// The index of the first pair with this name, or -1 (also for a null name, list or array).
int32_t item_list_find(const char* name, const ItemList* list);
void item_list_clear(ItemList* list);
const char* item_list_name(int32_t index, const ItemList* list);  // null outside 0..count - 1
void* item_list_value(int32_t index, const ItemList* list);        // null outside 0..count - 1
// Sorts by name, byte by byte (a null name first; equal names keep their order), and marks it sorted.
void item_list_sort(ItemList* list);
