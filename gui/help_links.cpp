#include "gui/help_links.h"

#include "model/control_names.h"

namespace drelk::gui {

const std::vector<HelpTrigger>& HelpTriggers() {
  static const std::vector<HelpTrigger> kTriggers = {
      {ctl::kApiHelp, true, "/html/api.html"},
      {ctl::kDateHelp, false, "/html/date.html"},
      {ctl::kMd5Help, false, "/html/md5.html"},
      {ctl::kMutualkeyHelp, false, "/html/mutualkey.html"},
      {ctl::kSessionHelp, false, "/html/DRelkSeSsL.html"},
      {ctl::kMachineCodeHelp, false, "/html/maxoror.html"},
      {ctl::kAddressHelp, false, "/html/url.html"},
      {ctl::kMethodHelp, false, "/html/post.html"},
      {ctl::kPasswordHelp, false, "/html/pwd.html"},
      {ctl::kSendModeHelp, false, "/html/ec.html"},
      {ctl::kReceiveModeHelp, true, "/html/ec.html"},
      {ctl::kGuideButton, false, "/html/iphone.html"},
  };
  return kTriggers;
}

}  // namespace drelk::gui
