// The help marks and link labels: which control opens which page or web address.
#pragma once

#include <string_view>
#include <vector>

namespace drelk::gui {

struct HelpTrigger {
  std::string_view control;  // control name of the mark or button
  bool onPress;              // opens on the left button's press (else on its release over the mark)
  const char* path;          // "/html/…"
};

// The twelve triggers of the help pages.
const std::vector<HelpTrigger>& HelpTriggers();

// The two link labels.
inline constexpr const char* kProductSiteAddress = "https://drelk.example.com/";
inline constexpr const char* kHostingSiteAddress = "https://hosting.example.net/";
inline constexpr const char* kHostingAdText =
    "云主机特惠：高速稳定的服务器托管，新用户首月免费试用";  // UTF-8
inline constexpr const char* kSloganText =
    "DRELK将永久免费,并提供最强大软件自由开发接口！你我共创新未来,坚定不移免费到底！";  // UTF-8

}  // namespace drelk::gui
