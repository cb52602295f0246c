#pragma once
// Notifications of record-pointer moves to the clients of a work area (the record dialogs).
// The table engine moves silently; moves that clients must hear about go through here.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/table/workareas.h"

namespace orvex {

enum class DbNotice { AboutToMove, Moved, GoTop, GoBottom };

class DbClient {
 public:
  virtual ~DbClient() = default;
  // AboutToMove: false keeps the pointer where it is (the client could not save its edits).
  virtual bool notify(DbNotice notice) = 0;
};

class TableNotices {
 public:
  explicit TableNotices(table::WorkAreas& areas) : areas_(areas) {}

  table::WorkAreas& areas() { return areas_; }

  void add_client(int area, DbClient& client);
  void remove_client(int area, DbClient& client);
  void remove_client(DbClient& client);  // from every area
  bool has_client(int area, const DbClient& client) const;

  // Counted: notices reach the clients again after as many resumes as suspends.
  void suspend(int area);
  void resume(int area);
  bool suspended(int area) const;

  // Moves in the selected area. False when a client refused the move or no table is open.
  bool skip(long n = 1);
  bool go_to(std::uint32_t recno);
  bool go_top();
  bool go_bottom();
  // To the end of file, where a record dialog shows an empty new record.
  bool go_eof();

 private:
  bool move(DbNotice after, const std::function<void(table::Dbf&)>& step);
  bool tell(int area, DbNotice notice);

  table::WorkAreas& areas_;
  std::map<int, std::vector<DbClient*>> clients_;
  std::map<int, int> suspended_;
};

}  // namespace orvex
