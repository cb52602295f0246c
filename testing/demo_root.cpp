/*
 * Sets up a demo data root and maps drives C and T to it while the object lives. Each destructor
 * clears every drive mapping, not only its own.
 */
#include "testing/demo_root.h"

#include "platform/files/drives.h"

namespace orvex::testing {

void DemoRoot::empty_root(const demo::Layout& layout) { demo::make_root(layout, demo::Server{}, {}, {}); }

DemoRoot::DemoRoot(const Maker& make, const std::filesystem::path& existing) {
  // Only a fresh folder is owned through dir_, so an existing one stays on disk when the object
  // ends.
  if (existing.empty()) dir_ = std::make_unique<orvex::testing::TempDir>();
  layout_ = demo::layout_for(dir_ ? dir_->path() : existing);
  make(layout_);
  files::clear_drives();
  files::set_drive('C', layout_.c_drive);
  files::set_drive('T', layout_.t_drive);
}

DemoRoot::~DemoRoot() { files::clear_drives(); }

CDrive::CDrive() {
  files::set_drive('C', dir_.path());
  std::filesystem::create_directories(cmail_dir());
}

CDrive::~CDrive() { files::clear_drives(); }

}  // namespace orvex::testing
