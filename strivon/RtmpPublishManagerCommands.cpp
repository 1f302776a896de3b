// The JSON command channel: SendCmd, the command table and its handlers.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <json/value.h>

#include "common/Log.h"
#include "strivon/JsonReply.h"
#include "strivon/RtmpPublishManager.h"
#include "strivon/SdkVersion.h"

namespace {

// A mistyped parameter is a params object of the wrong shape.
bool WrongParams(std::string* reason) {
  *reason = kReasonParamsNotObject;
  // Returns false so a handler can end with it directly; the reason it sets is the one ParseCmd
  // reads as a malformed request rather than a refused value.
  return false;
}

// The sum is taken in 64 bits and clamped to int, so an area edge cannot wrap: left = INT_MAX - 10
// with a width of 1920 gives INT_MAX, not a negative right edge.
int ClampedSum(int a, int b) { return static_cast<int>(std::clamp<int64_t>(int64_t{a} + b, INT_MIN, INT_MAX)); }

}  // namespace

// ParseCmd finds handlers only through this table, so a command name missing here, or a table not
// yet built, fails with the not-JSON reason.
void RtmpPublishManager::BuildCommandTable() {
  m_commands = {
      {"GetSdkVersion", &RtmpPublishManager::CmdGetSdkVersion},
      {"SetShowSpectrum", &RtmpPublishManager::CmdSetShowSpectrum},
      {"SetAutoCtrlBitrate", &RtmpPublishManager::CmdSetAutoCtrlBitrate},
      {"GetPlayerList", &RtmpPublishManager::CmdGetPlayerList},
      {"ScreenCaptureSettings", &RtmpPublishManager::CmdScreenCaptureSettings},
      {"SetCaptureArea", &RtmpPublishManager::CmdSetCaptureArea},
      {"SetVBRQuality", &RtmpPublishManager::CmdSetVBRQuality},
      {"SetBframeCount", &RtmpPublishManager::CmdSetBframeCount},
      {"SetAbrQmin", &RtmpPublishManager::CmdSetAbrQmin},
      {"Set_rf_constant", &RtmpPublishManager::CmdSetRfConstant},
      {"changeToVexaFile", &RtmpPublishManager::CmdChangeToVexaFile},
  };
}

// Returns false only for a null request, a null reply pointer or a null buffer; a refused or
// unknown command still returns true, with the failure in the reply text. The buffer is taken to
// hold kSendCmdReplyBufferSize bytes.
bool RtmpPublishManager::SendCmd(const char* json, char** reply) {
  if (!json || !reply || !*reply) return false;
  char* buffer = *reply;
  try {
    std::string text;
    ParseCmd(json, &text);
    CopyReplyToBuffer(text, buffer, kSendCmdReplyBufferSize);
  } catch (...) {
    // Only memory exhaustion gets here; the host still gets a valid reply.
    static const char kFallback[] = "{\"code\":1,\"data\":null}\n";
    // sizeof counts the terminating NUL, so the copied fallback is a terminated string.
    std::copy(kFallback, kFallback + sizeof kFallback, buffer);
  }
  return true;
}

// The checks run in this order: an object, a non-empty cmd, a params object, then a known command.
// Commands that ignore their params still need a params object.
bool RtmpPublishManager::ParseCmd(const std::string& request, std::string* reply) {
  Json::Value root;
  if (!ReadJsonRequest(request, &root) || !root.isObject()) {
    *reply = FailureReply(kReasonNotJson);
    return false;
  }
  const Json::Value& cmd = root["cmd"];
  if (cmd.isNull() || (cmd.isString() && cmd.asString().empty())) {
    *reply = FailureReply(kReasonNoCmd);
    return false;
  }
  const Json::Value& params = root["params"];
  if (!params.isObject()) {
    *reply = FailureReply(kReasonParamsNotObject);
    return false;
  }
  // A cmd of another type is present but names no command.
  const auto command = cmd.isString() ? m_commands.find(cmd.asString()) : m_commands.end();
  if (command == m_commands.end()) {
    *reply = FailureReply(kReasonNotJson);
    return false;
  }
  Json::Value data;
  std::string reason;
  // Each handler fills data on success or reason on failure; the reply carries code 0 and data
  // only when the handler returns true.
  if (!(this->*(command->second))(params, &data, &reason)) {
    *reply = FailureReply(reason);
    // A mistyped parameter is a malformed request; "no version." is an answer.
    return reason != kReasonParamsNotObject;
  }
  *reply = WriteReply(0, data);
  return true;
}

bool RtmpPublishManager::CmdGetSdkVersion(const Json::Value&, Json::Value* data, std::string* reason) {
  // A version factory set on the manager takes precedence over the built-in version string.
  const std::string version = m_factories.sdkVersion ? m_factories.sdkVersion() : GetSdkVersionString();
  if (version.empty()) {
    *reason = kReasonNoVersion;
    return false;
  }
  (*data)["version"] = version;
  return true;
}

bool RtmpPublishManager::CmdSetShowSpectrum(const Json::Value& params, Json::Value*, std::string* reason) {
  bool show = false;
  if (!ReadBoolParam(params, "bShow", &show)) return WrongParams(reason);
  m_showSpectrum = show;
  return true;
}

bool RtmpPublishManager::CmdSetAutoCtrlBitrate(const Json::Value& params, Json::Value*, std::string* reason) {
  bool automatic = false;
  if (!ReadBoolParam(params, "bAuto", &automatic)) return WrongParams(reason);
  // Kept: every encoder a reconnection makes starts with it too.
  m_autoBitrate = automatic ? 1 : 0;
  // The stored flag is written before the lock, so it holds even when no encoder exists yet.
  std::lock_guard<std::mutex> lock(m_encoderLock);
  if (m_encoder) m_encoder->SetAutoCtrlBitrate(automatic);
  return true;
}

bool RtmpPublishManager::CmdGetPlayerList(const Json::Value&, Json::Value* data, std::string*) {
  std::list<std::string> players;
  GetInstalledPlayers(&players);
  // Appending turns the null value into an array, so "player" is null only when no player is
  // listed.
  Json::Value list;  // null for an empty list
  for (const std::string& player : players) list.append(player);
  (*data)["player"] = list;
  return true;
}

bool RtmpPublishManager::CmdScreenCaptureSettings(const Json::Value& params, Json::Value*, std::string* reason) {
  bool followCursor = false;
  bool fullScreen = false;
  if (!ReadBoolParam(params, "isFollowCursor", &followCursor) || !ReadBoolParam(params, "isFullScreen", &fullScreen))
    return WrongParams(reason);
  m_followCursor = followCursor;
  m_fullScreen = fullScreen;
  return true;
}

bool RtmpPublishManager::CmdSetCaptureArea(const Json::Value& params, Json::Value*, std::string* reason) {
  int left = 0;
  int top = 0;
  if (!ReadIntParam(params, "left", &left) || !ReadIntParam(params, "top", &top)) return WrongParams(reason);
  RECT rect{};
  {
    std::lock_guard<std::mutex> lock(m_paramsLock);
    // With no area set yet, the output width is cut down to a multiple of 8 and the area takes the
    // output size; for example, 1366 becomes 1360. This changes m_video.outputWidth itself, not
    // just the area.
    if (m_video.areaWidth == 0 || m_video.areaHeight == 0) {
      m_video.outputWidth = m_video.outputWidth / 8 * 8;
      m_video.areaWidth = m_video.outputWidth;
      m_video.areaHeight = m_video.outputHeight;
    }
    // Right and bottom are left and top plus the area size, clamped, so the width and height read
    // back below match the area unless the clamp cut them.
    rect = RECT{left, top, ClampedSum(left, m_video.areaWidth), ClampedSum(top, m_video.areaHeight)};
  }
  {
    // The area stays for the captures made later, as setCaptrueArea's does.
    m_captureX = left;
    m_captureY = top;
    std::lock_guard<std::mutex> choice(m_captureChoiceLock);
    m_chosenAreaWidth = static_cast<int>(rect.right - rect.left);
    m_chosenAreaHeight = static_cast<int>(rect.bottom - rect.top);
  }
  SetCaptureRectOnCapture(rect);
  return true;
}

void RtmpPublishManager::SetCaptureRectOnCapture(RECT rect) {
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  // LockCaptureForHost gets a lambda that repeats this call with the same rect, captured by value;
  // when it returns false, the rect is not applied in this call.
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::SendCmd", [=, this] { SetCaptureRectOnCapture(rect); }))
    return;
  if (m_screenCapture) m_screenCapture->SetCaptureRect(&rect);
}

bool RtmpPublishManager::CmdSetVBRQuality(const Json::Value& params, Json::Value*, std::string* reason) {
  int quality = 0;
  if (!ReadIntParam(params, "Quality", &quality)) return WrongParams(reason);
  SetVBRQuality(quality);
  return true;
}

bool RtmpPublishManager::CmdSetBframeCount(const Json::Value& params, Json::Value*, std::string* reason) {
  int count = 0;
  if (!ReadIntParam(params, "BframeCount", &count)) return WrongParams(reason);
  if (!SetBframeCount(count)) {
    *reason = kReasonBframeCountOutOfRange;
    return false;
  }
  return true;
}

bool RtmpPublishManager::CmdSetAbrQmin(const Json::Value& params, Json::Value*, std::string* reason) {
  int qMin = 0;
  if (!ReadIntParam(params, "qMin", &qMin)) return WrongParams(reason);
  std::lock_guard<std::mutex> lock(m_paramsLock);
  m_encoderSettings.abrQmin = qMin;
  return true;
}

bool RtmpPublishManager::CmdSetRfConstant(const Json::Value& params, Json::Value*, std::string* reason) {
  int rfConstant = 0;
  int rfConstantMax = 0;
  if (!ReadIntParam(params, "rf_constant", &rfConstant) || !ReadIntParam(params, "rf_constant_max", &rfConstantMax))
    return WrongParams(reason);
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::ParseCmd", "Set_rf_constant.%d:%d", rfConstant, rfConstantMax);
  // The values travel as their 32 bits read unsigned, as the encoder has
  // always received them.
  Set_rf_constant(static_cast<float>(static_cast<uint32_t>(rfConstant)),
                  static_cast<float>(static_cast<uint32_t>(rfConstantMax)));
  return true;
}

bool RtmpPublishManager::CmdChangeToVexaFile(const Json::Value& params, Json::Value*, std::string* reason) {
  int mode = 0;
  if (!ReadIntParam(params, "mode", &mode)) return WrongParams(reason);
  if (mode == 0) {
    // Mode 0 switches to the screen, 1 to a file at 25 and 2 to a camera at 15. Any other mode
    // changes nothing, yet the command still succeeds.
    changeToScreen(7, 0);
  } else if (mode == 1) {
    std::string path;
    // The path is required only in mode 1; the other modes accept requests without it.
    if (!ReadTextParam(params, "pszFilePath", &path)) return WrongParams(reason);
    changeToVexaFile(path.c_str(), 25, 0);
  } else if (mode == 2) {
    int camId = 0;
    if (!ReadIntParam(params, "camId", &camId)) return WrongParams(reason);
    changeToCamera(camId, 15, 0);
  }
  return true;
}

// The quality is only stored in the settings; this method does not pass it to a running encoder.
void RtmpPublishManager::SetVBRQuality(int quality) {
  std::lock_guard<std::mutex> lock(m_paramsLock);
  m_encoderSettings.vbrQuality = quality;
}

bool RtmpPublishManager::SetBframeCount(int count) {
  // The accepted range is 0 to kMaxEncodableBframes inclusive; a refused count leaves the stored
  // setting as it was.
  if (count < 0 || count > kMaxEncodableBframes) {
    STRIVON_LOG(kLogWarning, "RtmpPublishManager::SetBframeCount", "%d B-frames refused", count);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_paramsLock);
  m_encoderSettings.bframeCount = count;
  return true;
}

// Both values are written under one lock, so a reader holding m_paramsLock never sees one new and
// one old.
void RtmpPublishManager::Set_rf_constant(float rf_constant, float rf_constant_max) {
  std::lock_guard<std::mutex> lock(m_paramsLock);
  m_encoderSettings.rfConstant = rf_constant;
  m_encoderSettings.rfConstantMax = rf_constant_max;
}
