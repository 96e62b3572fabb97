#include "catalogue/help_links.h"

namespace drelk {

const std::vector<HelpTrigger>& HelpTriggers() {
  static const std::vector<HelpTrigger> kTriggers = {
      {"标签55", true, "/html/api.html"},         {"标签56", false, "/html/date.html"},
      {"标签57", false, "/html/md5.html"},        {"标签53", false, "/html/mutualkey.html"},
      {"标签54", false, "/html/DRelkSeSsL.html"}, {"标签58", false, "/html/maxoror.html"},
      {"标签50", false, "/html/url.html"},        {"标签52", false, "/html/post.html"},
      {"标签59", false, "/html/pwd.html"},        {"标签61", false, "/html/ec.html"},
      {"标签60", true, "/html/ec.html"},          {"按钮4", false, "/html/iphone.html"},
  };
  return kTriggers;
}

std::string HelpPageAddress(const std::string& runDir, const std::string& pathText) {
  return runDir + pathText;
}

}  // namespace drelk
