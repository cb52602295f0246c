/*
 * Keeps a list of clients and a suspend count for each work area, and routes record-pointer moves
 * through them. A move tells the selected area's clients AboutToMove, stops if one refuses, runs
 * its step on that area's table, then sends the after-notice.
 */
#include "toolkit/table_notices.h"

#include <algorithm>

namespace orvex {

void TableNotices::add_client(int area, DbClient& client) {
  auto& list = clients_[area];
  // Adding the same client twice keeps a single entry, so one remove_client call detaches it.
  if (std::find(list.begin(), list.end(), &client) == list.end()) list.push_back(&client);
}

void TableNotices::remove_client(int area, DbClient& client) {
  auto it = clients_.find(area);
  if (it == clients_.end()) return;
  std::erase(it->second, &client);
}

void TableNotices::remove_client(DbClient& client) {
  for (auto& [area, list] : clients_) std::erase(list, &client);
}

bool TableNotices::has_client(int area, const DbClient& client) const {
  auto it = clients_.find(area);
  return it != clients_.end() && std::find(it->second.begin(), it->second.end(), &client) != it->second.end();
}

void TableNotices::suspend(int area) { ++suspended_[area]; }

void TableNotices::resume(int area) {
  auto it = suspended_.find(area);
  // Resuming more often than suspending stays at zero rather than going negative.
  if (it != suspended_.end() && it->second > 0) --it->second;
}

bool TableNotices::suspended(int area) const {
  auto it = suspended_.find(area);
  return it != suspended_.end() && it->second > 0;
}

bool TableNotices::tell(int area, DbNotice notice) {
  if (suspended(area)) return true;
  // A client may go away while being told (a dialog closed by its own notice).
  const std::vector<DbClient*> list = clients_[area];
  for (DbClient* c : list) {
    // A client removed by an earlier client's notice is skipped.
    if (!has_client(area, *c)) continue;
    // Only a refused AboutToMove aborts, and the remaining clients are not told; refusals of the
    // after-notices are ignored.
    if (!c->notify(notice) && notice == DbNotice::AboutToMove) return false;
  }
  return true;
}

bool TableNotices::move(DbNotice after, const std::function<void(table::Dbf&)>& step) {
  const int area = areas_.selected();
  if (areas_.current() == nullptr) return false;
  if (!tell(area, DbNotice::AboutToMove)) return false;
  // The client may have appended or switched areas while saving; the move acts on this area.
  table::Dbf* dbf = areas_.area(area);
  if (dbf == nullptr) return false;
  step(*dbf);
  // The after-notice's result is ignored because the pointer has already moved.
  tell(area, after);
  return true;
}

bool TableNotices::skip(long n) {
  return move(DbNotice::Moved, [n](table::Dbf& d) { d.skip(n); });
}
bool TableNotices::go_to(std::uint32_t recno) {
  return move(DbNotice::Moved, [recno](table::Dbf& d) { d.go_to(recno); });
}
bool TableNotices::go_top() {
  return move(DbNotice::GoTop, [](table::Dbf& d) { d.go_top(); });
}
bool TableNotices::go_bottom() {
  return move(DbNotice::GoBottom, [](table::Dbf& d) { d.go_bottom(); });
}
bool TableNotices::go_eof() {
  // One past the last record puts the pointer at end of file; with 10 records this is go_to(11).
  return move(DbNotice::Moved, [](table::Dbf& d) { d.go_to(d.record_count() + 1); });
}

}  // namespace orvex
