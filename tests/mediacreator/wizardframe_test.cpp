// The wizard frame's pieces that work without a window: the sheet title,
// the help file's path, texts with the application name and the centring
// rule.
#include "mediacreator/wizardframe.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/startup.h"

namespace {

// Fixture that gives the program's global title and name fixed values before each test, so the
// expected strings below can be written out as literals. The title is put back after each test.
class WizardFrameTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite: the texts the tests compare come from the
  // program's string table through this provider.
  static void SetUpTestSuite() { registerTextProvider(stringTableTextProvider); }
  void SetUp() override {
    // The copy has to be taken before the next line overwrites the global, or TearDown would
    // restore the test's own value.
    saved_ = appTitle;
    copyText(appTitle, "Maker", sizeof appTitle);
    copyText(appName, "Product X", sizeof appName);
  }
  void TearDown() override { copyText(appTitle, saved_.c_str(), sizeof appTitle); }
  std::string saved_;
};

TEST_F(WizardFrameTest, SheetTitleNamesTheMedium) {
  struct Case {
    uint32_t media;
    const char* title;
  };
  // Values 1 to 5 add a medium to the title, with 4 and 5 sharing one text; 0 and 6, on either
  // side of that range, leave the bare title.
  const Case cases[] = {
      {0, "Maker"},
      {1, "Maker - Floppy Disk"},
      {2, "Maker - Startup CD/DVD/BD"},
      {3, "Maker - ISO image file for a startup CD/DVD/BD"},
      {4, "Maker - Removable Disk"},
      {5, "Maker - Removable Disk"},
      {6, "Maker"},
  };
  for (const Case& c : cases) {
    char title[256];
    composeSheetTitle(c.media, title, sizeof title);
    EXPECT_STREQ(title, c.title) << c.media;
  }
  // Eight bytes hold the seven characters of "Maker -" and the terminator, so a title that is too
  // long is cut and still terminated.
  char small[8];
  composeSheetTitle(3, small, sizeof small);
  EXPECT_STREQ(small, "Maker -");
}

TEST_F(WizardFrameTest, HelpFileBesideTheProgram) {
  struct Case {
    const char* program;
    const char* help;
  };
  // The file name after the last separator is replaced, whichever slash that is. Without a
  // separator only the help file's name remains, and a path ending in one gets the name appended.
  const Case cases[] = {
      {"C:\\tools\\svmediacreator.exe", "C:\\tools\\SVEmergency.chm"},
      {"Z:/a/b/prog.exe", "Z:/a/b/SVEmergency.chm"},
      {"C:\\mixed/sep\\x.exe", "C:\\mixed/sep\\SVEmergency.chm"},
      {"prog.exe", "SVEmergency.chm"},
      {"C:\\", "C:\\SVEmergency.chm"},
      {"", "SVEmergency.chm"},
  };
  for (const Case& c : cases) {
    char path[512];
    helpFilePath(c.program, path, sizeof path);
    EXPECT_STREQ(path, c.help) << c.program;
  }
  // Seven characters of folder, four of the name and the terminator fill the twelve bytes.
  char small[12];
  helpFilePath("C:\\dir\\p.exe", small, sizeof small);
  EXPECT_STREQ(small, "C:\\dir\\SVEm");
}

TEST_F(WizardFrameTest, TextWithAppName) {
  char text[512];
  int length = loadTextWithAppName(5, text, sizeof text);
  EXPECT_STREQ(text, "Ready to create Product X startup media");
  EXPECT_EQ(length, int(strlen(text)));
  char small[10];
  loadTextWithAppName(5, small, sizeof small);
  EXPECT_STREQ(small, "Ready to ");
  // An id without a text gives an empty one.
  EXPECT_EQ(loadTextWithAppName(9999, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(WizardFrameTest, CentredWithinTheArea) {
  struct Case {
    const char* what;
    RECT on, area;
    LONG width, height;
    LONG x, y;
  };
  // In the fourth case the centre is (962, 734), which gives (812, 634) for a 300 x 200 window;
  // its right and bottom edges would pass 1024 and 768, so it moves back to (724, 568). A window
  // larger than the area keeps to the left and top edges.
  const Case cases[] = {
      {"centred on the owner", {100, 100, 500, 300}, {0, 0, 1024, 768}, 200, 100, 200, 150},
      {"centred on the area", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 300, 200, 362, 284},
      {"sticks out left and top", {0, 0, 100, 100}, {0, 0, 1024, 768}, 300, 200, 0, 0},
      {"sticks out right and bottom", {900, 700, 1024, 768}, {0, 0, 1024, 768}, 300, 200, 724,
       568},
      {"larger than the area", {0, 0, 800, 600}, {0, 0, 800, 600}, 1000, 900, 0, 0},
      {"area not at the origin", {10, 40, 20, 50}, {0, 30, 1024, 768}, 100, 100, 0, 30},
  };
  for (const Case& c : cases) {
    POINT at = centredPosition(c.on, c.area, c.width, c.height);
    EXPECT_EQ(at.x, c.x) << c.what;
    EXPECT_EQ(at.y, c.y) << c.what;
  }
}

TEST_F(WizardFrameTest, OnlyOkAndCancelEndADialog) {
  // 0 and 3 lie directly beside IDOK (1) and IDCANCEL (2).
  for (UINT id : {0u, 3u, 1093u}) EXPECT_FALSE(endDialogOnCommand(nullptr, id)) << id;
}

TEST_F(WizardFrameTest, ControlWithoutFont) {
  EXPECT_FALSE(makeControlFontUnderlined(nullptr));
  EXPECT_FALSE(makeControlFontBold(nullptr));
}

// The sheet's callback installs the painting hook when the sheet starts
// and nothing else does; ending the sheet removes it again.
TEST_F(WizardFrameTest, HookLivesWithTheSheet) {
  // The desktop window serves as an existing window handle, so no property sheet has to be
  // created.
  HWND sheet = GetDesktopWindow();
  EXPECT_FALSE(headerHookInstalled());
  EXPECT_EQ(propertySheetCallback(sheet, PSCB_PRECREATE, 0), 0);
  EXPECT_FALSE(headerHookInstalled());
  EXPECT_EQ(propertySheetCallback(sheet, PSCB_INITIALIZED, 0), 0);
  EXPECT_TRUE(headerHookInstalled());
  EXPECT_TRUE(endSheetFrame());
  EXPECT_FALSE(headerHookInstalled());
  // A second end finds no sheet.
  EXPECT_FALSE(endSheetFrame());
}

}  // namespace
