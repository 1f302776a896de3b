// The main window on the offscreen platform, over a recording publish manager
// behind the real proxy: status words arrive as the library sends them (from
// its own threads, through the proxy), clicks and selections as the presenter
// makes them.
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <atomic>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/IniFile.h"
#include "app/ProgramFolder.h"
#include "app/PublishParams.h"
#include "app/UserConfig.h"
#include "platform/duilib/controls.h"
#include "platform/duilib/list_controls.h"
#include "platform/duilib/menu_wnd.h"
#include "tests/app/fake_publish_manager.h"
#include "tests/ui/main_window_wiring.h"
#include "ui/MainWnd.h"

namespace {

// Records what the recording and volume calls were given; microphones and
// cameras as the test sets them.
struct ConsoleManager : FakePublishManager {
  // GetMicList and GetCamList hand out these vectors' data() directly, so whatever init or a test
  // assigns here is what the window's next device query sees; an empty mics means no microphone at
  // all.
  std::vector<const wchar_t*> mics{L"Mic A", L"Mic B"};
  std::vector<const wchar_t*> cams{L"Cam A", L"Cam B"};
  std::vector<std::string> recordPaths;
  std::vector<bool> recordSwitches;
  // PlayFile succeeds only when the base fake does and this is true; a test sets it false to make
  // a media file fail to play, then true again for the replay.
  std::atomic<bool> filePlays{true};
  bool PlayFile() override { return FakePublishManager::PlayFile() && filePlays; }
  int GetMicList(const wchar_t*** names, unsigned* count) override {
    *names = mics.data();
    *count = static_cast<unsigned>(mics.size());
    return 0;
  }
  int GetCamList(const wchar_t*** names, unsigned* count) override {
    *names = cams.data();
    *count = static_cast<unsigned>(cams.size());
    return 0;
  }
  // Each path is kept, so a test can check that two recordings were given different files.
  void SetRecordFilePath(const char* path) override { recordPaths.push_back(path); }
  // As the library does, its threads are joined before release returns.
  std::function<void()> onRelease;
  // onRelease runs before the base release, so a test can stop and join its own reporting thread
  // exactly when the window lets go of the manager.
  void release() override {
    if (onRelease) onRelease();
    FakePublishManager::release();
  }
  // Every switch is kept in order, so a test can compare the whole start/stop sequence, including
  // switches the window makes by itself.
  void EnableRecordFile(bool on) override { recordSwitches.push_back(on); }
};

// Controls are looked up by their skin name on each call, so the result is always current; Label
// and Button give null when the control is of another type.
std::wstring Text(CMainWnd& wnd, const wchar_t* name) { return wnd.GetPaintManager().FindControl(name)->GetText(); }
CLabelUI* Label(CMainWnd& wnd, const wchar_t* name) {
  return dynamic_cast<CLabelUI*>(wnd.GetPaintManager().FindControl(name));
}
CButtonUI* Button(CMainWnd& wnd, const wchar_t* name) {
  return dynamic_cast<CButtonUI*>(wnd.GetPaintManager().FindControl(name));
}
// The notification is sent straight to the paint manager, and the tests check its effects right
// after it without waiting.
void Click(CMainWnd& wnd, const wchar_t* name) {
  wnd.GetPaintManager().SendNotify(wnd.GetPaintManager().FindControl(name), notify_type::kClick);
}

// As the library reports: on a thread of its own, through the proxy.
void ReportFromLibrary(CMainWnd& wnd, const std::vector<const char*>& words) {
  // The proxy is held by a shared_ptr copy, so it lives for as long as the thread uses it. The
  // join means every word has been handed to the proxy before this returns; the window shows them
  // later, which is why callers wait with QTRY.
  std::shared_ptr<CScreenCaptureProxy> proxy = wnd.Proxy();
  std::thread library([&] {
    for (const char* word : words) proxy->OnStatus(0, word);
  });
  library.join();
}

// Everything a status word can change on screen. The defaulted == compares it field by field, so
// one comparison shows that nothing changed.
struct Snapshot {
  std::wstring msg, down, clock, startImage, recordImage;
  DWORD msgColour, downColour;
  bool live;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Look(CMainWnd& wnd) {
  return Snapshot{Text(wnd, L"pubmsgLabel"), Text(wnd, L"pubmsgLabeldown"), Text(wnd, L"pubtimeLabel"),
                  Button(wnd, L"startPubBtn")->GetNormalImage(), Button(wnd, L"recoderBtn")->GetNormalImage(),
                  Label(wnd, L"pubmsgLabel")->GetTextColor(), Label(wnd, L"pubmsgLabeldown")->GetTextColor(),
                  wnd.IsLive()};
}

}  // namespace

// Each case gets a fresh window over the same fake manager and event queue. init and cleanup reset
// the global configuration and drain leftover events between cases.
class MainWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> m_folder;
  ConsoleManager m_manager;
  // Events posted here reach the window in the order they were posted; a case uses that order to
  // know when earlier events have been handled.
  ProgramEventQueue m_events;
  std::unique_ptr<CMainWnd> m_wnd;
  // Message boxes are caught as (text, caption) pairs rather than shown, so nothing modal blocks a
  // case.
  std::vector<std::pair<std::wstring, std::wstring>> m_boxes;

  std::string Folder() const { return m_folder->path().toStdString(); }

  void Open() {
    // Opened over the fake manager and this case's queue, with boxes redirected before Create so
    // that no startup box can block.
    m_wnd = std::make_unique<CMainWnd>(WiringOverManager(&m_manager, &m_events));
    m_wnd->SetMessageBox([this](const std::wstring& text, const std::wstring& caption) {
      m_boxes.emplace_back(text, caption);
    });
    // Created without WS_VISIBLE at 990 x 690; a non-empty StartupError fails the case at once.
    QVERIFY(m_wnd->Create(0, L"transwnd", UI_WNDSTYLE_FRAME & ~WS_VISIBLE, 0, 0, 0, 990, 690) != 0);
    QVERIFY(m_wnd->StartupError().empty());
  }
  void Connect() {
    ReportFromLibrary(*m_wnd, {"NetConnection.Connect.Success"});
    // The word crosses a thread and the proxy, so IsLive turns true only later; QTRY polls until
    // it does.
    QTRY_VERIFY(m_wnd->IsLive());
  }

 private slots:
  void init() {
    // Each case gets a new temporary folder as the program folder, so DUMP.ini, saved settings and
    // recordings never carry over from an earlier case.
    m_folder = std::make_unique<QTemporaryDir>();
    SetProgramFolderForTesting(Folder());
    UserConfigValues config;
    // Two levels below the folder, so a case can check that recording creates the missing
    // directories.
    config.recordPath = Folder() + "/records/today";
    config.resolutionList = DefaultOutputSizes();
    config.userId = "anchor";
    TheUserConfig().Set(config);
    // The publish parameters are reset to their defaults, undoing caps such as MaxVDHeight that
    // earlier cases set.
    ThePublishParams().Set(PublishParamValues());
    m_manager.ClearCalls();
    // Cases that clear the microphones or change them must not leak that change into the next
    // case.
    m_manager.mics = {L"Mic A", L"Mic B"};
    m_manager.recordPaths.clear();
    m_manager.recordSwitches.clear();
    m_boxes.clear();
    // Events left for a window of an earlier case.
    while (m_events.Take()) {
    }
  }
  void cleanup() {
    // The window goes first, since its destruction may queue events of its own.
    m_wnd.reset();
    // The capture frame ends the program's loop when it goes; here that quit
    // would make every later modal loop return at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    while (m_events.Take()) {
    }
  }

  // Connect, publish and close words drive the buttons' images, the status text, the clock timer
  // and DumpStatus in DUMP.ini, from OnPub back to NoPub.
  void connectionWordsDriveImagesTextsClockAndDumpStatus() {
    Open();
    const Snapshot idle = Look(*m_wnd);
    QCOMPARE(idle.startImage, std::wstring(L"images/btn1a.png"));
    QCOMPARE(idle.recordImage, std::wstring(L"images/recordgray.png"));

    Connect();
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"连接成功"));
    QCOMPARE(Label(*m_wnd, L"pubmsgLabel")->GetTextColor(), kStatusGreen);
    QCOMPARE(Button(*m_wnd, L"startPubBtn")->GetNormalImage(), std::wstring(L"images/btn2a.png"));
    QCOMPARE(Button(*m_wnd, L"startPubBtn")->GetHotImage(), std::wstring(L"images/btn2b.png"));
    QCOMPARE(Button(*m_wnd, L"recoderBtn")->GetNormalImage(), std::wstring(L"images/record1a.png"));
    QVERIFY(m_wnd->HasTimer(TIMER_PUBLISH_CLOCK));
    QVERIFY(!m_wnd->GetPaintManager().FindControl(L"labeContainer")->IsVisible());

    ReportFromLibrary(*m_wnd, {"NetStream.Publish.Start"});
    QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"视频发布成功"));
    // A successful publish writes DumpStatus to DUMP.ini in the program folder.
    QCOMPARE(IniGetString(Folder() + "/DUMP.ini", "DUMP", "DumpStatus", ""), std::string("OnPub"));

    // Hours, minutes within the hour, seconds.
    for (int s = 0; s < 59; ++s) m_wnd->HandleMessage(WM_TIMER, TIMER_PUBLISH_CLOCK, 0);
    // Each WM_TIMER tick adds one second, so 59 ticks read 00:00:59.
    QCOMPARE(Text(*m_wnd, L"pubtimeLabel"), std::wstring(L"00:00:59"));
    // Carried on to 3700 ticks in all: 3700 s = 3600 + 60 + 40, hence 01:01:40, which shows
    // minutes within the hour rather than 61 minutes in total.
    for (int s = 59; s < 3700; ++s) m_wnd->HandleMessage(WM_TIMER, TIMER_PUBLISH_CLOCK, 0);
    QCOMPARE(Text(*m_wnd, L"pubtimeLabel"), std::wstring(L"01:01:40"));

    ReportFromLibrary(*m_wnd, {"NetConnection.Connect.Closed"});
    QTRY_VERIFY(!m_wnd->IsLive());
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"连接关闭"));
    // Closing resets the clock to zero, not just stops it, and kills its timer.
    QCOMPARE(Text(*m_wnd, L"pubtimeLabel"), std::wstring(L"00:00:00"));
    QCOMPARE(Button(*m_wnd, L"startPubBtn")->GetNormalImage(), std::wstring(L"images/btn1a.png"));
    QVERIFY(!m_wnd->HasTimer(TIMER_PUBLISH_CLOCK));
    QCOMPARE(IniGetString(Folder() + "/DUMP.ini", "DUMP", "DumpStatus", ""), std::string("NoPub"));
  }

  void errorWordsGoRedBelowAndTheStatusLineClearsAfterItsTimer() {
    Open();
    Connect();
    // Each error word has its own text in the lower label; the loop checks every one, ending with
    // the publisher-exists word whose text stays after the clear timer.
    const std::vector<std::pair<const char*, const wchar_t*>> errors = {
        {"NetConnection.Connect.Failed", L"连接服务器失败，请检测网络或防火墙设置"},
        {"Audio.Capture.Error", L"音频设备启动错误"},
        {"Video.Capture.Error", L"视频设备启动错误"},
        {"NetStream.Publish.PublisherExists", L"发布实例被占用"},
    };
    for (const auto& [word, text] : errors) {
      ReportFromLibrary(*m_wnd, {word});
      QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabeldown"), std::wstring(text));
      QCOMPARE(Label(*m_wnd, L"pubmsgLabeldown")->GetTextColor(), kStatusRed);
    }
    QVERIFY(m_wnd->HasTimer(TIMER_CLEAR_STATUS));
    // Errors never touch the upper line: it still shows the connect success.
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"连接成功"));

    // The one-shot timer fires: the status line above empties, the error stays.
    m_wnd->HandleMessage(WM_TIMER, TIMER_CLEAR_STATUS, 0);
    // Firing the timer by hand also removes it, as checked below.
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring());
    QCOMPARE(Text(*m_wnd, L"pubmsgLabeldown"), std::wstring(L"发布实例被占用"));
    QVERIFY(!m_wnd->HasTimer(TIMER_CLEAR_STATUS));
  }

  void unknownWordsAndCaptureErrorEventsChangeNothing() {
    Open();
    Connect();
    const Snapshot before = Look(*m_wnd);
    // Matching is case-sensitive: "success" in lower case is an unknown word, as is the plugin
    // word.
    ReportFromLibrary(*m_wnd, {"Plugin.Close.Socket", "NetConnection.Connect.success"});
    QVERIFY(m_wnd->PostMessageW(WM_PUBLISH_EVENT, kPublishEventAudioCaptureError));
    QVERIFY(m_wnd->PostMessageW(WM_PUBLISH_EVENT, kPublishEventVideoCaptureError));
    // A JSON event of another kind, and one that is not JSON at all.
    m_events.Post(ProgramEvent{m_wnd->GetHWND(), WM_PUBLISH_EVENT, kPublishEventJson, 0, R"({"cmd":"BufferStatus"})"});
    m_events.Post(ProgramEvent{m_wnd->GetHWND(), WM_PUBLISH_EVENT, kPublishEventJson, 0, "{not json"});
    // The marker arrives after all of them, in order.
    m_events.Post(ProgramEvent{m_wnd->GetHWND(), WM_STATUS_WORD, 0, 0, "NetStream.Play.Start"});
    // The play-start marker was posted after all the other events through the same queue, so once
    // its text shows, everything before it has been handled.
    QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"视频发布成功"));
    Snapshot after = Look(*m_wnd);
    // Only the upper text may differ, because the marker itself changed it; every other field must
    // equal the snapshot taken before.
    after.msg = before.msg;
    QCOMPARE(after, before);
    // None of these events may replay a media file.
    QCOMPARE(m_manager.Count("PlayFile"), 0);
  }

  void aMediaFileThatWillNotPlayIsReportedOnceAndHoldsTheStatusLine() {
    Open();
    Connect();
    m_manager.filePlays = false;
    // Switching to a file that will not play shows the failure in red on the upper line at once.
    m_wnd->SwitchSource(ISourcePickerHost::kSourceMediaFile);
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"文件播放失败,请重试！"));
    QCOMPARE(Label(*m_wnd, L"pubmsgLabel")->GetTextColor(), kStatusRed);
    ReportFromLibrary(*m_wnd, {"NetStream.Publish.Start", "NetStream.Play.Start"});
    // Waiting on DumpStatus proves both words were handled, yet the upper line still holds the
    // failure text instead of the publish or play success.
    QTRY_COMPARE(IniGetString(Folder() + "/DUMP.ini", "DUMP", "DumpStatus", ""), std::string("OnPub"));
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"文件播放失败,请重试！"));

    // The library's end-of-file event plays the file again.
    m_manager.filePlays = true;
    m_manager.ClearCalls();
    // The end-of-file message goes straight to the proxy's OnMessage, as the library sends it.
    m_wnd->Proxy()->OnMessage(R"({"cmd":"OnVexaCapturePlayComplete","params":{}})");
    QTRY_COMPARE(m_manager.Count("PlayFile"), 1);
    QCOMPARE(m_manager.Count("changeToVexaFile"), 0);  // the same source, not the file opened anew
    QCOMPARE(m_wnd->CurrentSource(), int(ISourcePickerHost::kSourceMediaFile));
    ReportFromLibrary(*m_wnd, {"NetStream.Play.Start"});
    QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"视频发布成功"));
  }

  // The old file went on playing when the new one could not be opened, and
  // PlayFile succeeded on it: the presenter was never told.
  void aFileThatCannotBeOpenedWhileAnotherPlaysIsReported() {
    Open();
    Connect();
    m_wnd->SwitchSource(ISourcePickerHost::kSourceMediaFile);
    QCOMPARE(m_wnd->CurrentSource(), int(ISourcePickerHost::kSourceMediaFile));
    QVERIFY(Text(*m_wnd, L"pubmsgLabel") != std::wstring(L"文件播放失败,请重试！"));
    // The fake is pointed at the proxy and told to refuse files, so the second switch to a file
    // fails while the first file goes on playing.
    m_manager.notify = m_wnd->Proxy().get();
    m_manager.refuseFiles = true;
    m_wnd->SwitchSource(ISourcePickerHost::kSourceMediaFile);
    QCOMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"文件播放失败,请重试！"));
    QCOMPARE(Label(*m_wnd, L"pubmsgLabel")->GetTextColor(), kStatusRed);
    // Unset again so the fake does not report to a proxy whose window is reset in cleanup.
    m_manager.notify = nullptr;
  }

  // A window shared while a file plays: the library outlines it, the frame
  // stays hidden, and the desktop is the source from then on (a reconnect
  // brought the file back).
  void aWindowSharedAfterAFileMakesTheDesktopTheSource() {
    Open();
    Connect();
    m_wnd->SwitchSource(ISourcePickerHost::kSourceMediaFile);
    // Shown only during the switch to the desktop; afterwards the capture frame's widget must
    // still be hidden.
    m_manager.captureFrameShown = true;
    m_wnd->SwitchSource(ISourcePickerHost::kSourceDesktop);
    m_manager.captureFrameShown = false;
    QCOMPARE(m_wnd->CurrentSource(), int(ISourcePickerHost::kSourceDesktop));
    QVERIFY(!m_wnd->CaptureFrame()->GetWidget()->isVisible());
  }

  void menuItemsAreActedOnByName() {
    Open();
    auto post = [this](const wchar_t* name, bool checked) {
      // The record travels as the WPARAM; the fourth argument frees it through
      // CPaintManagerUI::DeletePtr once the message is handled.
      auto* record = new MenuClickRecord{};
      std::wcsncpy(record->szName, name, 255);
      record->bChecked = checked;
      m_wnd->PostMessageW(WM_MENUCLICK, reinterpret_cast<WPARAM>(record), 0,
                          [](WPARAM w, LPARAM) { CPaintManagerUI::DeletePtr(reinterpret_cast<void*>(w)); });
    };
    post(L"Menu_Test1", true);
    post(L"Menu_Test1", false);
    post(L"Menu_Test2", false);
    // An unknown name shows no box, so four posts give three boxes, in posting order.
    post(L"no_such_item", false);
    QTRY_COMPARE(m_boxes.size(), size_t(3));
    QCOMPARE(m_boxes[0].first, std::wstring(L"你选中Menu_Test1"));
    QCOMPARE(m_boxes[1].first, std::wstring(L"你取消Menu_Test1"));
    QCOMPARE(m_boxes[2].first, std::wstring(L"你单击了Menu_Test2"));
  }

  void startWhileConnectedStopsTheLibraryButStaysConnectedUntilClosed() {
    Open();
    Click(*m_wnd, L"startPubBtn");
    // Before any connection a click only starts the library.
    QCOMPARE(m_manager.Count("StartPublish"), 1);
    Connect();
    Click(*m_wnd, L"startPubBtn");
    // Once connected, the same click stops the library without starting it again, and the window
    // stays live, keeping its live start image, until the close word comes.
    QCOMPARE(m_manager.Count("StopPublish"), 1);
    QCOMPARE(m_manager.Count("StartPublish"), 1);
    QVERIFY(m_wnd->IsLive());
    QCOMPARE(Button(*m_wnd, L"startPubBtn")->GetNormalImage(), std::wstring(L"images/btn2a.png"));
    QCOMPARE(Button(*m_wnd, L"recoderBtn")->GetNormalImage(), std::wstring(L"images/recordgray.png"));
    ReportFromLibrary(*m_wnd, {"NetConnection.Connect.Closed"});
    QTRY_COMPARE(Button(*m_wnd, L"startPubBtn")->GetNormalImage(), std::wstring(L"images/btn1a.png"));
  }

  void startAfterARunThatNeverConnectedStopsItFirst() {
    Open();
    Click(*m_wnd, L"startPubBtn");
    ReportFromLibrary(*m_wnd, {"NetConnection.Connect.Failed"});
    QTRY_VERIFY(!Text(*m_wnd, L"pubmsgLabeldown").empty());
    m_manager.ClearCalls();
    Click(*m_wnd, L"startPubBtn");
    std::vector<std::string> runCalls;
    // Other calls are filtered out so only the order of stop and start is compared: a run that
    // never connected is stopped before the new start.
    for (const std::string& call : m_manager.Calls()) {
      if (call == "StopPublish()" || call == "StartPublish()") runCalls.push_back(call);
    }
    QCOMPARE(runCalls, (std::vector<std::string>{"StopPublish()", "StartPublish()"}));
  }

  void withoutMicrophoneNothingStarts() {
    m_manager.mics.clear();
    Open();
    Click(*m_wnd, L"startPubBtn");
    // Without a microphone the click shows the message below and the library is never started.
    QCOMPARE(Text(*m_wnd, L"pubmsgLabeldown"), std::wstring(L"没有音频设置,请插入麦克风"));
    QCOMPARE(m_manager.Count("StartPublish"), 0);
    // A microphone plugged in later does not count until the next start.
    m_manager.mics = {L"Mic A"};
    // Even after the device lists are refreshed with a microphone, the click still starts nothing.
    m_wnd->Proxy()->RefreshDeviceLists();
    Click(*m_wnd, L"startPubBtn");
    QCOMPARE(m_manager.Count("StartPublish"), 0);
  }

  void devicesAreRestoredByName() {
    UserConfigValues config = TheUserConfig().Get();
    // Saved device names, not indexes: "Mic B" and "Cam B" are second in the fake's lists, so both
    // indexes come out as 1.
    config.micName = "Mic B";
    config.camName = "Cam B";
    TheUserConfig().Set(config);
    Open();
    auto* mics = dynamic_cast<CItemListUI*>(m_wnd->GetPaintManager().FindControl(L"audiodevList"));
    QCOMPARE(mics->GetCount(), 2);
    QCOMPARE(mics->GetCurSel(), 1);
    QCOMPARE(m_wnd->Proxy()->MicIndex(), 1);
    QCOMPARE(m_wnd->Proxy()->CameraIndex(), 1);

    // A saved device that is gone falls back to the first.
    m_wnd.reset();
    config.micName = "Mic Z";
    TheUserConfig().Set(config);
    // Saved to the file because the window reads the configuration from it when it is made; "Mic
    // Z" is not in the list, so the index falls back to 0.
    QVERIFY(TheUserConfig().Save(UserConfigPath()));  // the window loads it when it is made
    Open();
    QCOMPARE(m_wnd->Proxy()->MicIndex(), 0);
  }

  // Plain numbers of at least 100 are taken, capped at 1920 x 1080 (and the
  // account's maximum) and made even; anything else leaves the size in force
  // and shows it again.
  void typedSizesAreCappedMadeEvenOrRefused() {
    PublishParamValues params;
    params.MaxVDHeight = 720;
    ThePublishParams().Set(params);
    Open();
    auto* width = m_wnd->GetPaintManager().FindControl(L"widthEdit");
    auto* height = m_wnd->GetPaintManager().FindControl(L"heightEdit");
    // The width in force before any typing (480 here), which every refused text must leave
    // unchanged.
    const int widthBefore = m_wnd->Proxy()->Settings().pendingWidth;
    // Each is refused: 99 is below 100, "000" is zero, "-50" and "12a" are not plain numbers, and
    // "" is empty; the edit shows 480 again.
    for (const wchar_t* text : {L"99", L"000", L"-50", L"12a", L""}) {
      width->SetText(text);
      m_wnd->GetPaintManager().SendNotify(width, notify_type::kKillFocus);
      QCOMPARE(m_wnd->Proxy()->Settings().pendingWidth, widthBefore);
      QCOMPARE(width->GetText(), std::wstring(L"480"));  // the typed width in force
    }
    // 2560 and 99999999 are capped at 1920; 853 is made even, giving 852. The height stays at 360
    // throughout.
    const std::pair<const wchar_t*, int> taken[] = {{L"2560", 1920}, {L"99999999", 1920}, {L"853", 852}, {L"1920", 1920}};
    for (auto [text, value] : taken) {
      width->SetText(text);
      m_wnd->GetPaintManager().SendNotify(width, notify_type::kKillFocus);
      QCOMPARE(width->GetText(), std::to_wstring(value));
      QCOMPARE(m_wnd->Proxy()->Settings().pendingWidth, value);
      QCOMPARE(m_wnd->Proxy()->Settings().pendingHeight, 360);
    }
    // "0481" is read as 481 and made even, giving 480; 1080 is capped at the account's MaxVDHeight
    // of 720.
    for (auto [text, value] : {std::pair{L"0481", 480}, {L"1080", 720}}) {  // the account allows 720
      height->SetText(text);
      m_wnd->GetPaintManager().SendNotify(height, notify_type::kKillFocus);
      QCOMPARE(height->GetText(), std::to_wstring(value));
      QCOMPARE(m_wnd->Proxy()->Settings().pendingHeight, value);
    }
    // Kept for the next start as it goes out.
    QCOMPARE(TheUserConfig().Get().outResolution, std::string("1920*720"));
  }

  // USERID names the last account that logged in online; an offline login
  // leaves it. The label shows the account in use, live or not.
  void theAccountInUseIsShownThroughoutABroadcast() {
    TheUserConfig().SetLoginAccount("bella");
    Open();
    m_wnd->OnLoginSuccess();
    QCOMPARE(Text(*m_wnd, L"usernameLabel"), std::wstring(L"bella"));
    Connect();
    ReportFromLibrary(*m_wnd, {"NetStream.Publish.Start"});
    QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabel"), std::wstring(L"视频发布成功"));
    QCOMPARE(Text(*m_wnd, L"usernameLabel"), std::wstring(L"bella"));
    QCOMPARE(IniGetString(Folder() + "/DUMP.ini", "DUMP", "UserID", ""), std::string("bella"));
    // The login account lives in the shared configuration, so it is cleared here for later cases.
    TheUserConfig().SetLoginAccount("");
  }

  void outputSizeAboveTheMaximumWarnsAndChangesNothing() {
    PublishParamValues params;
    // 1280 is wider than MaxVDWidth, so the size is refused even though its area fits.
    params.MaxVDWidth = 1000;  // narrow but tall: 1280*720 fits the area, not the width
    params.MaxVDHeight = 2000;
    ThePublishParams().Set(params);
    Open();
    m_wnd->ApplySettings();
    auto* sizes = dynamic_cast<CItemListUI*>(m_wnd->GetPaintManager().FindControl(L"resolutionList"));
    int wide = -1;
    for (int i = 0; i < sizes->GetCount(); ++i) {
      if (sizes->GetItemAt(i)->GetText() == L"1280*720") wide = i;
    }
    QVERIFY(wide >= 0);
    const int widthBefore = m_wnd->Proxy()->Settings().pendingWidth;
    // Selecting the item notifies the window as a user pick would; the warning box then arrives
    // asynchronously.
    sizes->SelectItem(wide, false, true);
    QTRY_COMPARE(m_boxes.size(), size_t(1));
    QCOMPARE(m_boxes[0].first, std::wstring(L"超出最大输出分辨率范围"));
    QCOMPARE(m_boxes[0].second, std::wstring(L"警告"));
    QCOMPARE(m_wnd->Proxy()->Settings().pendingWidth, widthBefore);
    // Neither the pending width nor the saved size changes; the saved size stays 640*480.
    QCOMPARE(TheUserConfig().GetOutResolution(), std::string("640*480"));
    // The list shows the size still in force again.
    QCOMPARE(sizes->GetText(), std::wstring(L"640*480"));
  }

  void recordingsNeedALiveRunAndNeverShareAFile() {
    Open();
    // Not live: the click only shows a box and no file path is set.
    Click(*m_wnd, L"recoderBtn");
    QCOMPARE(m_boxes.size(), size_t(1));
    QCOMPARE(m_boxes[0].first, std::wstring(L"开启直播之后才能录制视频!"));
    QVERIFY(m_manager.recordPaths.empty());

    Connect();
    // Four clicks alternate on and off, but only the two starts set a path, and those paths differ
    // even within the same second.
    for (int i = 0; i < 4; ++i) Click(*m_wnd, L"recoderBtn");  // start, stop, start, stop within a second or two
    QCOMPARE(m_manager.recordSwitches, (std::vector<bool>{true, false, true, false}));
    QCOMPARE(m_manager.recordPaths.size(), size_t(2));
    QVERIFY(m_manager.recordPaths[0] != m_manager.recordPaths[1]);
    for (const std::string& path : m_manager.recordPaths) {
      // Each path lies in the configured record folder and ends in ".flv"; the folder now exists.
      QVERIFY(path.rfind(Folder() + "/records/today/", 0) == 0);
      QVERIFY(path.size() > 4 && path.substr(path.size() - 4) == ".flv");
    }
    QVERIFY(std::filesystem::is_directory(Folder() + "/records/today"));
    QCOMPARE(Button(*m_wnd, L"recoderBtn")->GetNormalImage(), std::wstring(L"images/record1a.png"));

    // Stopping the broadcast ends a recording under way.
    Click(*m_wnd, L"recoderBtn");
    QCOMPARE(Button(*m_wnd, L"recoderBtn")->GetNormalImage(), std::wstring(L"images/stoprecord1.png"));
    // Stopping the broadcast while recording also sends the recording switch off.
    Click(*m_wnd, L"startPubBtn");
    QVERIFY(!m_wnd->IsRecording());
    QCOMPARE(m_manager.recordSwitches.back(), false);
  }

  void aRecordingTheLibraryCannotWriteIsShownAsStopped() {
    Open();
    Connect();
    Click(*m_wnd, L"recoderBtn");
    QVERIFY(m_wnd->IsRecording());
    // The disk is full: the library ends the file and says so once.
    ReportFromLibrary(*m_wnd, {"RtmpRecord SetMediaData err."});
    QTRY_COMPARE(Text(*m_wnd, L"pubmsgLabeldown"), std::wstring(L"录制已停止：录制文件写入失败"));
    QCOMPARE(Label(*m_wnd, L"pubmsgLabeldown")->GetTextColor(), kStatusRed);
    QVERIFY(!m_wnd->IsRecording());
    QCOMPARE(Button(*m_wnd, L"recoderBtn")->GetNormalImage(), std::wstring(L"images/record1a.png"));
    // The window sends its own off switch after the failure, and the broadcast stays live.
    QCOMPARE(m_manager.recordSwitches, (std::vector<bool>{true, false}));
    QVERIFY(m_wnd->IsLive());

    // The next click starts a new recording.
    Click(*m_wnd, L"recoderBtn");
    QVERIFY(m_wnd->IsRecording());
    QCOMPARE(m_manager.recordSwitches, (std::vector<bool>{true, false, true}));
    // The new start sets a second path: the first start set one, the failure set none.
    QCOMPARE(m_manager.recordPaths.size(), size_t(2));
  }

  void loginShowsTheWindowAndResendsTheAccountsEncoderSettings() {
    UserConfigValues config = TheUserConfig().Get();
    config.outResolution = "1280*720";
    config.lockMode = 1;
    TheUserConfig().Set(config);
    // Saved before Open, since the window loads the file when it is made.
    QVERIFY(TheUserConfig().Save(UserConfigPath()));
    Open();
    QVERIFY(!m_wnd->GetWidget()->isVisible());
    PublishParamValues params;
    params.BFrameCount = 3;
    params.Quality = 27;
    ThePublishParams().Set(params);
    // Cleared so that only the commands sent at login are searched below.
    m_manager.commands.clear();
    m_wnd->OnLoginSuccess();
    QVERIFY(m_wnd->GetWidget()->isVisible());
    QCOMPARE(Text(*m_wnd, L"usernameLabel"), std::wstring(L"anchor"));
    bool bFrames = false, quality = false;
    for (const std::string& command : m_manager.commands) {
      // Searches each command for the setter's name and its value: 3 B-frames and quality 27 come
      // from the parameters set just before login.
      if (command.find("SetBframeCount") != std::string::npos) bFrames = command.find('3') != std::string::npos;
      if (command.find("SetVBRQuality") != std::string::npos) quality = command.find("27") != std::string::npos;
    }
    QVERIFY(bFrames);
    QVERIFY(quality);
    QCOMPARE(IniGetString(Folder() + "/DUMP.ini", "DUMP", "UserID", ""), std::string("anchor"));
    // The settings dialog made at login stays hidden, yet applies the saved
    // output size and lock mode.
    int settingDialogs = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowTitle() != QStringLiteral("CSettingDlg")) continue;
      ++settingDialogs;
      QVERIFY(!widget->isVisible());
    }
    // Exactly one hidden settings dialog, yet its output size (1280 x 720) and lock mode are in
    // force.
    QCOMPARE(settingDialogs, 1);
    QCOMPARE(m_wnd->Proxy()->OutputWidth(), 1280);
    QCOMPARE(m_wnd->Proxy()->OutputHeight(), 720);
    QCOMPARE(m_wnd->CaptureFrame()->GetMode(), int(CCaptureDlg::kModeLock));
  }

  void aCloseFromTheWindowManagerAsksFirst() {
    Open();
    m_wnd->OnLoginSuccess();
    bool asked = false;
    QTimer poll;
    // The poll runs inside the dialog's modal loop, while close() waits: it records that the
    // dialog appeared and cancels it with WM_CLOSE.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == QStringLiteral("EDLG")) {
          asked = true;
          PostMessageW(static_cast<HWND>(top->winId()), WM_CLOSE);  // the presenter cancels
        }
      }
    });
    poll.start(10);
    // close() returns only after the dialog ends; a cancel refuses it, leaving the window visible
    // and its handle alive.
    QVERIFY(m_wnd->GetWidget()->close() == false);  // refused: the dialog decides
    QVERIFY(asked);  // the dialog was up while close() waited on it
    poll.stop();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QVERIFY(!(top->isVisible() && top->windowTitle() == QStringLiteral("EDLG")));
    }
    QVERIFY(m_wnd->GetHWND() != 0);
    QVERIFY(m_wnd->GetWidget()->isVisible());
  }

  void withoutASystemTrayMinimiseKeepsTheWindowReachable() {
    Open();
    m_wnd->OnLoginSuccess();
    // Without a tray icon, minimise must leave the window minimised but visible, not hidden.
    QVERIFY(!m_wnd->HasTrayIcon());  // the offscreen platform has no tray
    Click(*m_wnd, L"minbtn");
    QTRY_VERIFY(m_wnd->GetWidget()->isMinimized());
    QVERIFY(m_wnd->GetWidget()->isVisible());
  }

  void windowGoesWhileTheLibraryKeepsReporting() {
    Open();
    std::atomic<bool> stop{false};
    IRtmpPublishManagerNotify* notify = m_wnd->Proxy().get();
    std::thread library([&] {
      // Bounded, so a slow (sanitizer) build does not pile up words without end.
      for (int i = 0; i < 20000 && !stop; ++i) {
        notify->OnStatus(0, "NetConnection.Connect.Success");
        std::this_thread::yield();
      }
    });
    // Run from inside release, which the window's destruction calls, so the thread is stopped and
    // joined before the manager is released.
    m_manager.onRelease = [&] {
      stop = true;
      library.join();
    };
    QTRY_VERIFY(m_wnd->IsLive());
    m_wnd.reset();
    m_manager.onRelease = nullptr;
    // By the time reset returns the thread has been joined, and release was called exactly once.
    QVERIFY(!library.joinable());
    QCOMPARE(m_manager.Count("release"), 1);
  }
};

int main(int argc, char** argv) {
  // Created before any widget; the windows need it.
  QApplication app(argc, argv);
  // Set before any window loads its skin and images.
  CPaintManagerUI::SetResourcePath(VELMORA_SKIN_DIR);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
