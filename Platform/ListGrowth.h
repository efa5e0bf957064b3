// ListGrowth: room for one more element of a list before anything is listed.
//
// Grows by doubling, as push_back grows: a refused allocation throws std::bad_alloc here, with the
// list as it was, so that the push that follows cannot be refused and a record made for the list
// is never stranded by it.
#pragma once

template <typename List>
void List_RoomForOneMore(List& list) {
  if (list.size() == list.capacity()) list.reserve(list.capacity() == 0 ? 4 : list.capacity() * 2);
}
