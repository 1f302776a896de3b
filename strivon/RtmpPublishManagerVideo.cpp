// The picture sources: screen, media file and camera, switching between them
// while live, fitting every picture into the output size, the logo overlay,
// and the screen-capture and file-control operations of the API.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "capture/ResizeRgb24Fit.h"
#include "capture/TextConvert.h"
#include "common/Log.h"
#include "platform/base/tick.h"
#include "platform/vexa/regular_file.h"
#include "strivon/JsonReply.h"
#include "strivon/LogoFilterText.h"
#include "strivon/RtmpPublishManager.h"
#include "strivon/StatusWords.h"

using namespace strivon_status;

namespace {

// A media file sends at its own pace and has no pacing of ours; this only
// keeps a stalled send thread from collecting pictures without end.
constexpr size_t kMaxFilePictures = 64;

}  // namespace

void RtmpPublishManager::SetVideoSource(int kind, int camId, const char* filePath, int framerate, int keyInterval) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  m_initialSource.kind = kind;
  m_initialSource.camId = camId;
  if (filePath) m_initialSource.path = filePath;
  m_initialSource.framerate = framerate;
  m_initialSource.keyInterval = keyInterval;
}

void RtmpPublishManager::StopSources(bool fileFollows, bool microphoneGoesOn) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  m_screenMode = false;
  // Stopped and started again, the microphone would lose what it captures
  // meanwhile and restart its time line: the sound of a switch between the
  // screen and a camera would have a hole.
  if (m_audioCapture && !microphoneGoesOn) m_audioCapture->Stop();
  if (m_fileSource) m_fileSource->Pause();
  if (m_videoCapture) m_videoCapture->Stop();
  // Leaving picture in picture (or entering another camera) frees its
  // camera: otherwise the device stays busy with its light on.
  if (m_compositor) m_compositor->StopCamera();
  m_currentMode = 1;
  m_timeline.NewSource(fileFollows, microphoneGoesOn);
  // The suppressor's waiting samples belong to a microphone that goes on.
  if (!microphoneGoesOn) m_noise.DropWaiting();
  m_fileRateLogPending = true;
}

void RtmpPublishManager::ReleaseSources() {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  if (m_audioCapture) m_audioCapture->Release();
  m_audioCapture = nullptr;
  if (m_videoCapture) m_videoCapture->Release();
  m_videoCapture = nullptr;
  if (m_fileSource) m_fileSource->Release();
  m_fileSource = nullptr;
  if (m_compositor) m_compositor->StopCamera();
  // With its capture gone no other mode is left: a camera or file mode kept
  // here would make the next switch to it return at once, opening nothing.
  m_currentMode = 1;
  std::lock_guard<std::mutex> capture(m_screenCaptureLock);
  m_screenMode = false;
  if (m_screenCapture) m_screenCapture->Release();
  m_screenCapture = nullptr;
}

void RtmpPublishManager::ApplySourceRates(int framerate, int keyInterval) {
  std::lock_guard<std::mutex> encoderLock(m_encoderLock);
  if (framerate >= 1) m_timeline.SetFrameRate(PublishableFrameRate(framerate));
  int rate = 0;
  int key = 0;
  int qMin = 0;
  {
    // Stored with or without an encoder: the one the connection makes later
    // (a source chosen before it) is made with the source's rate, like the
    // screen's grid and the time line.
    std::lock_guard<std::mutex> lock(m_paramsLock);
    if (framerate >= 1) m_video.frameRate = PublishableFrameRate(framerate);  // below 1 keeps the stored rate
    if (keyInterval != 0) m_video.keyInterval = keyInterval;
    m_nextRunFrameRate = 0;  // the latest rate chosen is the one kept
    rate = m_video.frameRate;
    key = m_video.keyInterval;
    qMin = m_encoderSettings.abrQmin;
  }
  if (!m_encoder) return;
  m_encoder->SetFrameRateAndGop(rate, key);
  m_encoder->SetAbrQmin(qMin);
  m_encoder->ReopenVideoEncoder();
}

void RtmpPublishManager::changeToScreen(int framerate, int keyInterval) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  // The screen's mode without the screen running: a start whose file failed.
  if (m_currentMode == 1 && (m_screenMode || !m_waitingForASource)) return;
  const bool microphoneGoesOn = MicrophoneGoesOn();
  StopSources(false, microphoneGoesOn);
  if (m_fileSource) {
    m_fileSource->Release();  // no stamp of the old file after the rebase
    m_fileSource = nullptr;
  }
  m_currentMode = 1;
  ApplySourceRates(framerate, keyInterval);
  if (m_audioCapture && !microphoneGoesOn) m_audioCapture->Start();
  {
    // Held, the capture lock means a grab (or the capture's set-up) is under
    // way, so there is a capture: the switch does not wait for a display
    // that stalls the grab.
    std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::try_to_lock);
    if (!capture.owns_lock() || m_screenCapture) m_screenMode = true;
  }
  if (m_screenMode) ScheduleIfWaitingForASource();
}

bool RtmpPublishManager::ChosenCamera(const char* function, DeviceSelection* cam, std::string* name) {
  *cam = Selected(DeviceKind::kCamera);
  const unsigned camCount = m_devices.Count(DeviceKind::kCamera);
  if (cam->position >= 0 && static_cast<unsigned>(cam->position) < camCount) {
    const VideoParams video = Video();
    *name = WideToAnsiString(cam->name);
    STRIVON_LOG(kLogInfo, function, "VideoDev name:%s, nameid:%d, namesum:%d, width:%d, height:%d, framerate:%d",
                name->c_str(), cam->occurrence, cam->sameNameCount, video.outputWidth, video.outputHeight,
                video.frameRate);
    return true;
  }
  std::string text;
  FormatString(&text, kCamIdWrong, cam->position, static_cast<int>(camCount));
  m_notifier.Status(kLevelInformation, text.c_str());
  STRIVON_LOG(kLogInfo, function, "%s", text.c_str());
  return false;
}

void RtmpPublishManager::changeToCamera(int camId, int framerate, int keyInterval) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  if (m_currentMode == 3) return;
  const bool microphoneGoesOn = MicrophoneGoesOn();
  StopSources(false, microphoneGoesOn);
  if (m_fileSource) {
    m_fileSource->Release();
    m_fileSource = nullptr;
  }
  m_currentMode = 3;
  if (m_videoCapture) m_videoCapture->Release();
  m_videoCapture = nullptr;
  ApplySourceRates(framerate, keyInterval);
  if (m_audioCapture && !microphoneGoesOn) m_audioCapture->Start();
  SetCam(camId);

  DeviceSelection cam;
  std::string name;
  if (ChosenCamera("RtmpPublishManager::changeToCamera", &cam, &name)) {
    const VideoParams video = Video();
    int width = video.outputWidth;
    int height = video.outputHeight;
    int rate = video.frameRate;
    bool ok = false;
    std::string error;
    if (m_factories.createVideoCapture)
      m_videoCapture = m_factories.createVideoCapture(this, 0, name.c_str(), cam.occurrence, cam.sameNameCount,
                                                      &width, &height, &rate, &ok, &error);
    if (!m_videoCapture) m_notifier.Status(kLevelError, kVideoCaptureError);
    STRIVON_LOG(kLogInfo, "RtmpPublishManager::changeToCamera", "CreateVideo:%s", error.c_str());
    if (!m_videoCapture || !ok) m_notifier.Status(kLevelError, error.c_str());
  }
  if (m_videoCapture) {
    if (m_videoCapture->Start()) {
      m_notifier.Status(kLevelInformation, kStartVideoCaptureSuc);
      ScheduleIfWaitingForASource();
    } else {
      m_notifier.Status(kLevelError, kStartVideoCaptureError);
      STRIVON_LOG(kLogWarning, "RtmpPublishManager::changeToCamera", "%s", kStartVideoCaptureError);
    }
  }
}

void RtmpPublishManager::changeToVexaFile(const char* path, int framerate, int keyInterval) {
  if (path) OpenFileSource(path, framerate, keyInterval);
}

bool RtmpPublishManager::OpenFileSource(const std::string& filePath, int framerate, int keyInterval) {
  // Opened before anything is switched and outside the source lock: the open
  // may take up to its deadline, and a file that cannot be played leaves the
  // source that runs now as it is instead of a run with nothing to send.
  const VideoParams video = Video();
  const AudioParams audio = Audio();
  // What ApplySourceRates will set.
  const int rate = framerate >= 1 ? PublishableFrameRate(framerate) : video.frameRate;
  std::string reason;
  const auto& outside = OutsideFactories();
  IVexaCapture* source =
      outside.createVexaCapture ? outside.createVexaCapture(this, filePath.c_str(), video.outputWidth,
                                                            video.outputHeight, 24, false, rate, audio.sampleRate,
                                                            audio.channels, &reason)
                                : nullptr;
  // Sound alone would leave the stream without pictures: the source that
  // runs stays.
  if (source && !source->HasPicture()) {
    source->Release();
    source = nullptr;
    reason = "no picture in it";
  }
  if (!source) {
    std::string text;
    FormatString(&text, kCannotOpen, filePath.c_str(), reason.empty() ? "no media-file source" : reason.c_str());
    STRIVON_LOG(kLogWarning, "RtmpPublishManager::changeToVexaFile", "%s", text.c_str());
    m_notifier.Status(kLevelError, text.c_str());
    m_notifier.Status(kLevelError, kVideoCaptureError);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  // A file after a file: the new one continues the time line of the old.
  const bool fileAfterFile = m_currentMode == 2;
  StopSources(fileAfterFile);
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::changeToVexaFile", "changeToVexaFile:m_bNeedConverStamp:%d",
              fileAfterFile ? 1 : 0);
  m_currentMode = 2;
  if (m_fileSource) m_fileSource->Release();
  m_fileSource = source;
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::changeToVexaFile", "changeToVexaFile:%s", LogExcerpt(filePath).c_str());
  ApplySourceRates(framerate, keyInterval);
  // The microphone stays stopped: the file brings its own sound.
  m_fileSource->Play();
  ScheduleIfWaitingForASource();
  return true;
}

void RtmpPublishManager::OpenScreenCapture() {
  if (!FullScreen()) {
    std::lock_guard<std::mutex> lock(m_paramsLock);
    m_video.outputWidth = m_video.outputWidth / 4 * 4;
    m_video.frameBytes = static_cast<int>((int64_t{m_video.outputWidth} * m_video.outputHeight * 3 + 3) & ~3);
  }
  std::unique_lock<std::mutex> capture(m_screenCaptureLock);
  // One made before going live (a window or the outline chosen) was
  // released with the last run's sources; what was chosen with it was not.
  if (m_screenCapture)
    ApplyCaptureChoice(m_screenCapture);
  else
    m_screenCapture = MakeScreenCapture();
  if (!m_screenCapture) {
    capture.unlock();
    m_notifier.Status(kLevelError, kVideoCaptureError);
    return;
  }
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::StartPublishAsyn", "CreateVideo:%s", "screen");
}

IScreenCapture* RtmpPublishManager::MakeScreenCapture() {
  const auto& outside = OutsideFactories();
  IScreenCapture* capture = outside.createScreenCapture ? outside.createScreenCapture() : nullptr;
  if (capture) ApplyCaptureChoice(capture);
  return capture;
}

RECT RtmpPublishManager::ChosenCaptureRect() {
  // The capture clamps a rectangle to the screen, so this is the whole of it.
  if (FullScreen()) return RECT{0, 0, 1 << 20, 1 << 20};
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    width = m_chosenAreaWidth;
    height = m_chosenAreaHeight;
  }
  if (width <= 0 || height <= 0) {
    const VideoParams video = Video();
    width = video.outputWidth;
    height = video.outputHeight;
  }
  const int x = m_captureX;
  const int y = m_captureY;
  return RECT{x, y, static_cast<LONG>(std::min<int64_t>(int64_t{x} + width, INT_MAX)),
              static_cast<LONG>(std::min<int64_t>(int64_t{y} + height, INT_MAX))};
}

void RtmpPublishManager::ApplyCaptureChoice(IScreenCapture* capture) {
  HWND window = 0;
  bool outline = false;
  {
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    window = m_chosenWindow;
    outline = m_outlineChosen;
  }
  const RECT rect = ChosenCaptureRect();
  capture->SetCaptureRect(&rect);
  capture->SetBitDepth(24);
  capture->SetFollowCursor(FollowCursor());
  if (window) capture->SetCaptureWindow(window);
  if (outline) capture->ShowCaptureFrame(1);
}

void RtmpPublishManager::setCaptrueArea(bool bFullScreen, int width, int height, int x, int y) {
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::setCaptrueArea",
              "bFullScreen:%d,,uCapWidth:%d,uCapHeight:%d,xPosition:%d,yPosition:%d", bFullScreen ? 1 : 0, width,
              height, x, y);
  if (Video().areaWidth == 0) return;  // no video parameters yet
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::setCaptrueArea",
                          [=, this] { setCaptrueArea(bFullScreen, width, height, x, y); }))
    return;
  m_fullScreen = bFullScreen;
  if (!bFullScreen) {
    m_captureX = x;
    m_captureY = y;
    // Even sides, so a rectangle of the output size is taken as it is. Kept
    // for every capture made later: the next run's start, the next broadcast.
    // An empty one is refused, as the capture refuses it: the last stays.
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    if (width / 8 * 8 > 0 && (height & ~1) > 0) {
      m_chosenAreaWidth = width / 8 * 8;
      m_chosenAreaHeight = height & ~1;
    }
  }
  if (!m_screenCapture) {
    m_screenCapture = MakeScreenCapture();
    return;
  }
  const RECT rect = ChosenCaptureRect();
  m_screenCapture->SetCaptureRect(&rect);
}

bool RtmpPublishManager::OnVideoData(int captureId, BYTE* rgb, int len, int64_t /*startMs*/, int64_t stopMs) {
  // A camera's own times run on its clock, not the tick count.
  const uint32_t stamp = m_timeline.StampLivePicture(captureId == kScreenCaptureId ? static_cast<uint32_t>(stopMs)
                                                                                   : platform::TickCount());
  if (m_timeline.PictureRefused()) {
    STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData", "m_qVMsg.size:%d",
                static_cast<int>(MediaQueues::kMaxVideoEntries));
    return false;
  }
  if (!rgb || len <= 0) {
    m_notifier.Status(kLevelError, kVideoDataNull);
    return false;
  }
  const int mode = m_currentMode;
  const bool screen = mode == 1;
  const VideoParams video = Video();
  {
    uint32_t firstDue = 0;
    if (!m_timeline.PacePicture(platform::TickCount(), video.frameRate, screen, &firstDue)) return false;
#if STRIVON_SDK_EARLIER
    if (firstDue != 0)
      STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData", "OnVideoData,m_uLastVideoTime:%d",
                  static_cast<int>(firstDue));
#endif
  }
#if STRIVON_SDK_EARLIER
  STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData", "m_uCapWidth:%d, m_uCapHeight:%d,m_uWidth:%d,m_uHeight:%d",
              m_grabWidth.load(), m_grabHeight.load(), video.outputWidth, video.outputHeight);
#endif
#if STRIVON_SDK_PICTURE_IN_PICTURE
  if (mode == 4) return ComposeAndQueuePicture(rgb, len, stamp);
#endif
  const int width = screen ? m_grabWidth.load() : video.outputWidth;
  const int height = screen ? m_grabHeight.load() : video.outputHeight;
#if STRIVON_SDK_EARLIER
  STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData",
              "before ResizeZoomEx,this->m_xCapPos;%d,this->m_yCapPos:%d,his->m_uCapWidt:%d,this->m_uCapHeight:%d",
              m_captureX.load(), m_captureY.load(), m_grabWidth.load(), m_grabHeight.load());
  const bool queued = FitAndQueuePicture(rgb, len, width, height, false, stamp);
  STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVideoData",
              "after ResizeZoomEx,this->m_xCapPos;%d,this->m_yCapPos:%d,his->m_uCapWidt:%d,this->m_uCapHeight:%d",
              m_captureX.load(), m_captureY.load(), m_grabWidth.load(), m_grabHeight.load());
  return queued;
#else
  return FitAndQueuePicture(rgb, len, width, height, false, stamp);
#endif
}

bool RtmpPublishManager::FitAndQueuePicture(const BYTE* rgb, int len, int srcWidth, int srcHeight, bool fromFile,
                                            uint32_t stamp) {
  const VideoParams video = Video();
  if (srcWidth <= 0 || srcHeight <= 0 || int64_t{len} < int64_t{srcWidth} * srcHeight * 3) {
    STRIVON_LOG(kLogWarning, "RtmpPublishManager::OnVideoData", "picture of %d bytes is short for %dx%d", len, srcWidth,
                srcHeight);
    return false;
  }
  const int pictureBytes = video.outputWidth * video.outputHeight * 3;
  const int bufferBytes = (pictureBytes + 3) & ~3;
  // A reused buffer holds an earlier picture: what this one leaves
  // unwritten (the borders of a fitted picture, the padding) is cleared.
  std::shared_ptr<uint8_t[]> picture = m_pictureBuffers.Take(static_cast<size_t>(bufferBytes));
  if (!picture) return false;
  std::memset(picture.get() + pictureBytes, 0, static_cast<size_t>(bufferBytes - pictureBytes));
  if (srcWidth == video.outputWidth && srcHeight == video.outputHeight) {
    std::memcpy(picture.get(), rgb, static_cast<size_t>(pictureBytes));
  } else if (srcWidth - video.outputWidth == (srcWidth & 1) && srcHeight - video.outputHeight == (srcHeight & 1)) {
    // An odd screen (or rectangle) the output size was made even from: its
    // last column or row goes, rather than scaling the whole picture by one
    // pixel into black borders.
    const size_t row = static_cast<size_t>(video.outputWidth) * 3;
    for (int y = 0; y < video.outputHeight; ++y)
      std::memcpy(picture.get() + y * row, rgb + static_cast<size_t>(y) * srcWidth * 3, row);
  } else {
    const int srcSize[2] = {srcWidth, srcHeight};
    const int dstSize[2] = {video.outputWidth, video.outputHeight};
    std::memset(picture.get(), 0, static_cast<size_t>(pictureBytes));
    ResizeRgb24Fit(rgb, srcSize, picture.get(), dstSize);
  }
  return QueuePicture(std::move(picture), video.outputWidth, video.outputHeight, bufferBytes, fromFile, stamp);
}

bool RtmpPublishManager::QueuePicture(std::shared_ptr<uint8_t[]> picture, int width, int height, int bufferBytes,
                                      bool fromFile, uint32_t stamp) {
  const auto push = [&](PublishCmd unit) {
    return m_timeline.PushPicture(std::move(unit), fromFile ? kMaxFilePictures : MediaQueues::kMaxVideoEntries);
  };
  const bool drawn = m_logo.Draw(picture.get(), width, height, bufferBytes, [&] {
    // Each picture the filter hands back goes in a copy, as the filter
    // writes the next one into the same buffer.
    std::shared_ptr<uint8_t[]> copy = m_pictureBuffers.Take(static_cast<size_t>(bufferBytes));
    if (!copy) return;
    std::memcpy(copy.get(), picture.get(), static_cast<size_t>(bufferBytes));
    push(PublishCmd::Adopt(kCmdVideoUnit, std::move(copy), bufferBytes, stamp));
  });
  if (drawn) return true;
  return push(PublishCmd::Adopt(kCmdVideoUnit, std::move(picture), bufferBytes, stamp));
}

bool RtmpPublishManager::OnVideoRawData(int, BYTE*, int, int64_t, int64_t) { return true; }

bool RtmpPublishManager::OnHDVideoCapNotify(std::string text, int kind) {
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::OnHDVideoCapNotify", "%s", text.c_str());
  if (kind == 0) {
    m_notifier.Status(kLevelError, text.c_str());
    m_notifier.Status(kLevelError, kVideoCaptureError);
  } else if (kind == 1) {
    m_notifier.Status(kLevelDevice, text.c_str());
  }
  return true;
}

void RtmpPublishManager::OnVexaCaptureVideo(int /*id*/, BYTE* data, int byteCount, uint32_t timestampMs,
                                            int /*frameIndex*/) {
  if (!data || byteCount <= 0) {
    m_notifier.Status(kLevelError, kVideoDataNull);
    return;
  }
  const uint32_t stamp = m_timeline.StampFilePicture(timestampMs);
  // The file's own time runs on top of the base the clock keeps for it.
  STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVexaCaptureVideo", "OnVexaCaptureVideo:m_dLastOtherTimeStmp:%d",
              static_cast<int>(stamp - timestampMs));
  const VideoParams video = Video();
  if (m_fileRateLogPending.exchange(false))
    STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVexaCaptureVideo", "m_uVideoFrameRate:%d", video.frameRate);
  STRIVON_LOG(kLogDebug, "RtmpPublishManager::OnVexaCaptureVideo", "lastTime:%d,time:%d", static_cast<int>(stamp),
              static_cast<int>(timestampMs));
  FitAndQueuePicture(data, byteCount, video.outputWidth, video.outputHeight, true, stamp);
}

void RtmpPublishManager::OnVexaCapturePlayComplete() {
  m_notifier.Message(WriteEvent(kEventVexaCapturePlayComplete, Json::Value()).c_str());
}

void RtmpPublishManager::OnVexaCaptureSeekDone(int64_t) {}

void RtmpPublishManager::OnVexaCaptureStatus(const wchar_t* text) {
  const std::string narrow = text ? WideToAnsi(text) : std::string();
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::OnVexaCaptureStatus", "OnVexaCaptureStatus:%s", narrow.c_str());
  m_notifier.Status(kLevelInformation, narrow.c_str());
}

int RtmpPublishManager::OnADFilterMessage(const char*) { return 0; }

int RtmpPublishManager::SetLogo(const char* path, int /*unused*/, int a, int b, int /*c*/) {
  m_logo.Clear();
  // The filter reads the image with nothing to end a blocked open: a FIFO
  // would hold this call (and later the picture path) for good.
  std::string reason;
  if (path && !CheckRegularFile(path, &reason)) {
    STRIVON_LOG(kLogWarning, "RtmpPublishManager::SetLogo", "logo %s refused: %s", LogExcerpt(path).c_str(),
                reason.c_str());
    return -1;
  }
  std::string text;
  // Pictures are top-down here: the logo's corner is (b, a) from the top left.
  if (!BuildLogoFilterText(path, b, a, &text)) {
    STRIVON_LOG(kLogWarning, "RtmpPublishManager::SetLogo", "logo path refused");
    return -1;
  }
  const auto& outside = OutsideFactories();
  IADFilter* filter = outside.createFilter ? outside.createFilter(this) : nullptr;
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::SetLogo", "false:%s", text.c_str());
  if (!filter) return 0;
  const VideoParams video = Video();
  const int result = m_logo.Set(filter, text, video.outputWidth, video.outputHeight);
  if (result == 0) STRIVON_LOG(kLogInfo, "RtmpPublishManager::SetLogo", "true:%s", text.c_str());
  return result;
}

void RtmpPublishManager::ShowCaptureFrame(int show) {
  m_captureFrameAsked = show != 0;
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::ShowCaptureFrame", [=, this] { ShowCaptureFrame(show); }))
    return;
  {
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    m_outlineChosen = show != 0;
  }
  if (m_screenCapture)
    m_screenCapture->ShowCaptureFrame(show);
  else
    m_screenCapture = MakeScreenCapture();
}

bool RtmpPublishManager::IsCaptureFrameShown() {
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  // Asked while a grab is held up: the outline as the host last asked.
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::IsCaptureFrameShown", nullptr)) return m_captureFrameAsked;
  return m_screenCapture && m_screenCapture->IsCaptureFrameShown();
}

void RtmpPublishManager::ScreenCaptureAuxA() {
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::ScreenCaptureAuxA", [this] { ScreenCaptureAuxA(); })) return;
  if (m_screenCapture) m_screenCapture->RaiseCaptureFrame();
}

void RtmpPublishManager::ScreenCaptureAuxB() {
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::ScreenCaptureAuxB", [this] { ScreenCaptureAuxB(); })) return;
  {
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    m_chosenWindow = 0;
  }
  if (m_screenCapture) m_screenCapture->ClearCaptureWindow();
}

void RtmpPublishManager::SetCaptureWindow(HWND window) {
  STRIVON_LOG(kLogInfo, "RtmpPublishManager::SetCaptureWindow", "SetCaptureWindow:%s\n",
              std::to_string(window).c_str());
  std::unique_lock<std::mutex> capture(m_screenCaptureLock, std::defer_lock);
  if (!LockCaptureForHost(&capture, "RtmpPublishManager::SetCaptureWindow", [=, this] { SetCaptureWindow(window); }))
    return;
  {
    // Kept for this run and the next ones: every capture made later (a
    // run's start releases the sources of the last) shows this window from
    // its first grab.
    std::lock_guard<std::mutex> lock(m_captureChoiceLock);
    m_chosenWindow = window;
  }
  if (m_screenCapture)
    m_screenCapture->SetCaptureWindow(window);
  else if (window)
    m_screenCapture = MakeScreenCapture();
}

bool RtmpPublishManager::PlayFile() {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource && m_fileSource->Play();
}

bool RtmpPublishManager::StopFile() {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource && m_fileSource->Stop();
}

bool RtmpPublishManager::PauseFile() {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource && m_fileSource->Pause();
}

bool RtmpPublishManager::SeekFile(int position, int mode) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource && m_fileSource->Seek(position, mode);
}

bool RtmpPublishManager::SetFilePara(int para, int value) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource && m_fileSource->SetPara(para, value);
}

int64_t RtmpPublishManager::GetFilePosition() {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  return m_fileSource ? m_fileSource->GetPosition() : -1;
}

void RtmpPublishManager::SetFileVolume(int volume) {
  std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
  if (m_fileSource) m_fileSource->SetVolume(volume);
}
