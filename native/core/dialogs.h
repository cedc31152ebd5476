// The system's file and folder dialogs as command bodies see them. The
// desktop shell implements them (shown from the main loop, answered once to
// the handler); tests install a fake. Every request leaves title, filters,
// start folder and owner unset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::core {

class FileDialogs {
 public:
  // Nothing when the user cancelled. A handler dropped without being called
  // means the dialog went away without an answer.
  using PathsHandler = std::function<void(std::optional<std::vector<std::string>>)>;
  using PathHandler = std::function<void(std::optional<std::string>)>;

  virtual ~FileDialogs() = default;
  virtual void pick_files(PathsHandler done) = 0;    // several files
  virtual void pick_folders(PathsHandler done) = 0;  // several folders
  virtual void pick_folder(PathHandler done) = 0;    // one folder
};

// The process-wide dialogs, installed at start-up by the shell; a later
// install replaces the earlier one (tests swap fakes).
void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> installed_file_dialogs();

}  // namespace qv::core
