// The control names of the window form: the keys of the field model and the object names of the
// window's widgets. Code names a control through these constants, so that a misspelt name fails
// to compile instead of throwing at run time. The numbered rows are named by the functions in
// model/field_model.h from the prefixes here.
#pragma once

#include <string_view>

namespace drelk::ctl {

// The windows.
inline constexpr std::string_view kMainWindow = "主窗口";
inline constexpr std::string_view kForm = "窗口";  // the main window's client area
inline constexpr std::string_view kHelpWindow = "帮助窗口";
inline constexpr std::string_view kHelpView = "超文本浏览框1";  // a field: the page's address
inline constexpr std::string_view kClock = "时钟1";

// The tab controls (fields: the current page) and their pages.
inline constexpr std::string_view kInterfaceTabs = "选择夹2";
inline constexpr std::string_view kInterfacePage = "选择夹2_接口";
inline constexpr std::string_view kEncryptionPage = "选择夹2_加密";
inline constexpr std::string_view kParameterTabs = "选择夹1";
inline constexpr std::string_view kBasicPage = "选择夹1_基本参数";
inline constexpr std::string_view kOwnPage = "选择夹1_API自有参数";
inline constexpr std::string_view kPresetPage = "选择夹1_预设值";
inline constexpr std::string_view kTranscriptTabs = "选择夹3";
inline constexpr std::string_view kSendPage = "选择夹3_发送协议";
inline constexpr std::string_view kReceivePage = "选择夹3_接收到密文";
inline constexpr std::string_view kDecryptedPage = "选择夹3_解密后数据";
inline constexpr std::string_view kWirePage = "选择夹3_原始报文";

// Page "接口".
inline constexpr std::string_view kInterfaceGroup = "分组框1";
inline constexpr std::string_view kApiLabel = "标签_接口";
inline constexpr std::string_view kApiChooser = "组合框_api接口";
inline constexpr std::string_view kFetchButton = "按钮1";
inline constexpr std::string_view kAddressLabel = "标签_地址";
inline constexpr std::string_view kAddress = "组合框_内容";
inline constexpr std::string_view kAddressHelp = "标签50";
inline constexpr std::string_view kMethod = "组合框_POST";
inline constexpr std::string_view kMethodHelp = "标签52";

// Page "加密".
inline constexpr std::string_view kEncryptionGroup = "分组框5";
inline constexpr std::string_view kPasswordLabel = "标签_加密密码";
inline constexpr std::string_view kPassword = "编辑框_加密密码";
inline constexpr std::string_view kPasswordHelp = "标签59";
inline constexpr std::string_view kSendModeLabel = "标签_发送加密";
inline constexpr std::string_view kSendMode = "组合框_发送加密";
inline constexpr std::string_view kSendModeHelp = "标签61";
inline constexpr std::string_view kReceiveModeLabel = "标签_接收解密";
inline constexpr std::string_view kReceiveMode = "组合框_接收解密";
inline constexpr std::string_view kReceiveModeHelp = "标签60";

// Page "基本参数": the fixed parameters, rows 1 to 7, with the help marks of rows 1 to 6.
inline constexpr std::string_view kFixedGroup = "分组框2";
inline constexpr std::string_view kFixedNamePrefix = "编辑框_API固定参数";
inline constexpr std::string_view kFixedValuePrefix = "编辑框_API固定参数值";
inline constexpr std::string_view kApiHelp = "标签55";
inline constexpr std::string_view kDateHelp = "标签56";
inline constexpr std::string_view kMd5Help = "标签57";
inline constexpr std::string_view kMutualkeyHelp = "标签53";
inline constexpr std::string_view kSessionHelp = "标签54";
inline constexpr std::string_view kMachineCodeHelp = "标签58";
// The extra header lines, rows 1 to 3.
inline constexpr std::string_view kHeaderGroup = "分组框3";
inline constexpr std::string_view kHeaderNamePrefix = "编辑框_协议头";
inline constexpr std::string_view kHeaderValuePrefix = "编辑框_协议头内容";

// Page "API自有参数": rows 1 to 12.
inline constexpr std::string_view kOwnGroup = "分组框4";
inline constexpr std::string_view kOwnNamePrefix = "编辑框_API自有参数";
inline constexpr std::string_view kOwnValuePrefix = "编辑框_API自有参数值";

// The labels "名称:" and "值:" of a row: the prefix followed by the name of the row's field.
inline constexpr std::string_view kNameLabelPrefix = "标签_名称_";
inline constexpr std::string_view kValueLabelPrefix = "标签_值_";

// Page "预设值".
inline constexpr std::string_view kPresets = "编辑框1";
inline constexpr std::string_view kSavePresetsButton = "按钮3";
inline constexpr std::string_view kPresetHint = "编辑框2";

// Outside the tab controls.
inline constexpr std::string_view kSendButton = "按钮2";
inline constexpr std::string_view kGuideButton = "按钮4";
inline constexpr std::string_view kHostingLink = "标签62";
inline constexpr std::string_view kBottomGroup = "分组框6";
inline constexpr std::string_view kProductLink = "标签49";

// The transcript panes.
inline constexpr std::string_view kSendPane = "编辑框_发送协议";
inline constexpr std::string_view kReceivePane = "编辑框_接收";
inline constexpr std::string_view kDecryptedPane = "编辑框_解密后数据";
inline constexpr std::string_view kWirePane = "编辑框_原始报文";

// The status bar.
inline constexpr std::string_view kStatusBar = "状态栏";
inline constexpr std::string_view kStatus = "标签_状态";
inline constexpr std::string_view kShowPassword = "选择框_显示密码";
inline constexpr std::string_view kCancelButton = "按钮_取消";
inline constexpr std::string_view kSettingsButton = "按钮_设置";
inline constexpr std::string_view kTrustWarning = "标签_证书警告";  // https without verification

// The settings dialog of [tester], opened from the status bar.
inline constexpr std::string_view kSettingsDialog = "设置窗口";
inline constexpr std::string_view kSettingsCatalogue = "编辑框_目录地址";
inline constexpr std::string_view kSettingsMaxTime = "编辑框_总时限";
inline constexpr std::string_view kSettingsConnectTimeout = "编辑框_连接时限";
inline constexpr std::string_view kSettingsCaCert = "编辑框_CA证书";
inline constexpr std::string_view kSettingsInsecure = "选择框_不验证证书";
inline constexpr std::string_view kSettingsProblem = "标签_设置问题";

// The window for daily use: the form in a scroll area, the decoding tool.
inline constexpr std::string_view kFormContent = "窗口_内容";  // the form inside 窗口's scroll area
inline constexpr std::string_view kDecodeToolButton = "按钮_解码工具";
inline constexpr std::string_view kDecodeTool = "解码工具";
inline constexpr std::string_view kDecodeDirection = "解码工具_方向";
inline constexpr std::string_view kDecodeMode = "解码工具_加密方式";
inline constexpr std::string_view kDecodePassword = "解码工具_密码";
inline constexpr std::string_view kDecodeHex = "解码工具_十六进制";
inline constexpr std::string_view kDecodeInput = "解码工具_输入";
inline constexpr std::string_view kDecodeOutput = "解码工具_各步骤";
// The find bar over the pane in view.
inline constexpr std::string_view kFindBar = "查找栏";
inline constexpr std::string_view kFindText = "查找栏_内容";
inline constexpr std::string_view kFindCase = "查找栏_区分大小写";
inline constexpr std::string_view kFindPrevious = "查找栏_上一个";
inline constexpr std::string_view kFindNext = "查找栏_下一个";
inline constexpr std::string_view kFindCount = "查找栏_结果";

}  // namespace drelk::ctl
