#pragma once
// A data root of the demo's kind in a fresh folder, with drives C and T mapped to it for this
// process while it lives.
#include <filesystem>
#include <functional>
#include <memory>

#include "tables/demo_data.h"
#include "testing/temp_dir.h"

namespace orvex::testing {

class DemoRoot {
 public:
  using Maker = std::function<void(const demo::Layout&)>;
  // An empty data root (demo::make_root with the default server, no whitelist, no orders).
  static void empty_root(const demo::Layout& layout);

  // make fills the layout before the drives are mapped. In existing instead of a fresh folder
  // when that is given (a death test's child takes its parent's); only a fresh one is removed.
  explicit DemoRoot(const Maker& make = empty_root, const std::filesystem::path& existing = {});
  ~DemoRoot();
  DemoRoot(const DemoRoot&) = delete;
  DemoRoot& operator=(const DemoRoot&) = delete;

  const std::filesystem::path& root() const { return layout_.root; }
  const demo::Layout& layout() const { return layout_; }
  std::filesystem::path cmail_dir() const { return layout_.c_drive / "XARV" / "CMail"; }

 private:
  std::unique_ptr<orvex::testing::TempDir> dir_;
  demo::Layout layout_;
};

// A fresh folder as drive C with the data root's CMail folder (C:\XARV\CMail) and nothing in it.
class CDrive {
 public:
  CDrive();
  ~CDrive();
  CDrive(const CDrive&) = delete;
  CDrive& operator=(const CDrive&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path cmail_dir() const { return dir_ / "XARV" / "CMail"; }

 private:
  orvex::testing::TempDir dir_;
};

}  // namespace orvex::testing
