/*
 * Declares what the host shows for the pattern study and translates the user's choices into the
 * engine's two arrays. An input is known by its position, so the PatternInput values, the rows of
 * kPatternInputDecls and the studyInput numbers in the settings table have to agree. Inputs that
 * steer the engine take their name, default and limits from that table through settingInput, while
 * those for drawing, updates and alerts are written out here. buildEngineParams goes the other
 * way, walking the same table to place the current input values at their engine positions.
 */
#pragma once
// What the pattern study declares: its inputs (in host order) and output lines, and how the
// inputs become the engine's two parameter arrays.
#include <array>
#include <cstdint>

#include "model/qelSettings.h"
#include "qelcore.h"  // parameter positions

namespace qelplug {

// Host input kinds.
enum InputKind : int { kFloat = 2, kYesNo = 5, kInteger = 11, kColour = 14, kList = 22 };

// Packs red into the lowest byte, as the host's colour words expect: rgb(40, 40, 255) is 0xFF2828.
// Parts are not masked, so a value above 255 would spill into the next colour.
inline constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// One row of the input table. Its texts are pointers to constant strings, so a row owns nothing
// and can be built at compile time.
struct InputDecl {
  const char* name;
  InputKind kind;
  // A double carries every kind of default without loss, as a 24-bit colour word and the integers
  // used here fit it exactly.
  double value;  // default: number, 0/1, item index, or colour word
  double min;    // limits, used only when min < max
  double max;
  const char* description;
  // Null for inputs that are not lists. The position in the text is the stored value, counted from
  // 0: in "A;B;C", item B is 1.
  const char* items;  // list items joined by ";"
};

// Input indexes the update cycle and the drawing read.
enum PatternInput : int {
  // The numbers are positions in the host's input list. Inserting one in the middle moves all
  // later inputs, so the declaration rows and the settings table's studyInput numbers must move
  // with it.
  inShowBullish = 0,
  inShowBearish = 1,
  // The paint reads this switch as well as inShowShark and inShow50, so turning one off hides
  // figures that are already in the buffers. It does not read the four switches from inShowBat to
  // inShowCrab.
  inShowABCD = 2,
  inShowBat = 3,
  inShowButterfly = 4,
  inShowGartley = 5,
  inShowCrab = 6,
  inShowShark = 7,
  inShow50 = 8,
  inStrictABCD = 9,
  // The one engine setting with a fraction. It travels to buildEngineParams as a separate float,
  // because in the integer array a value such as 0.5 would be lost.
  inAlignmentATRs = 10,
  inPointsShared = 11,
  inMinPatternLength = 12,
  inMaxPatternLength = 13,
  inHideInside = 14,
  inACFilter = 15,
  inBDFilter = 16,
  inShowPending = 17,
  inShowPotential = 18,
  inPotentialLogic = 19,
  inZoneExtension = 20,
  // At 0 the paint's visibility test ignores inTargetExtension too, as there are then no zone
  // lines to lengthen.
  inTargetExtension = 21,
  inUpdateType = 22,
  inUpdateInterval = 23,
  inConfirmedToShow = 24,
  inFill = 25,
  // The limits matter to the paint, which keeps only the low eight bits of this value for the
  // fill.
  inFillOpacity = 26,
  inTerminalFontSize = 27,
  // This and the next input colour confirmed patterns by direction; pending and potential patterns
  // have one leg colour each, whatever their direction.
  inBullLegColour = 28,
  inBearLegColour = 29,
  inPendingLegColour = 30,
  inPotentialLegColour = 31,
  inLegThickness = 32,
  inConfirmedRatioLineColour = 33,
  inPendingRatioLineColour = 34,
  inPotentialRatioLineColour = 35,
  inRatioLineThickness = 36,
  inConfirmedLegLabelColour = 37,
  inPendingLegLabelColour = 38,
  inPotentialLegLabelColour = 39,
  inLegLabelFontSize = 40,
  inConfirmedRatioLabelColour = 41,
  inPendingRatioLabelColour = 42,
  inPotentialRatioLabelColour = 43,
  inRatioLabelFontSize = 44,
  inZoneBullColour = 45,
  inZoneBearColour = 46,
  inZoneThickness = 47,
  inZoneTextColour = 48,
  inZoneFontSize = 49,
  inReverseZoneLabels = 50,
  inZoneLabelOpacity = 51,
  inVerticalZoneLine = 52,
  // Its row is written by hand from kTotalBars and does not pass through settingInput; a
  // static_assert further down ties this position to the settings model.
  inTotalBars = 53,
  inAutoExtendZones = 54,
  inConfirmedAlerts = 55,
  inPendingAlerts = 56,
  inUseSummary = 57,
  inBullBackground = 58,
  inBearBackground = 59,
  // Sizes the declaration table and the integer array given to buildEngineParams. A surplus row
  // fails to compile, but a missing one does not: the table's tail would be filled with zeros and
  // null texts, so raise this together with the rows.
  kPatternInputs = 60
};

// An input that feeds an engine setting takes its name, default and limits from the settings
// table; the study keeps only how it is shown.
constexpr InputDecl settingInput(int input, InputKind kind, const char* description) {
  // Takes the first settings row that names this input. The search runs at compile time for the
  // table below, so it costs nothing when the study starts.
  for (const qelmodel::SettingDef& s : qelmodel::kSettings) {
    if (s.studyInput != input) continue;
    const bool limits = kind == kInteger || kind == kFloat;
    // The engine's default is turned back into what the user sees by taking off the offset that
    // buildEngineParams adds. With an offset of 1, an engine default of 1 is shown as list item 0.
    // Yes/No and list inputs get 0 for both limits, which marks them as unlimited.
    return {s.studyText, kind, s.defaultValue - s.studyOffset, limits ? s.lo : 0, limits ? s.hi : 0,
            description, nullptr};
  }
  // Reached when no settings row names the input. It still yields a valid row, but with an empty
  // name and a default of 0, so a wrong number shows up in the host's dialog and not as a compile
  // error.
  return {"", kind, 0, 0, 0, description, nullptr};
}
// Works on its own copy of the row and adds the item texts, which settingInput leaves null. The
// order of the items has to match the values the setting takes, since the index is what gets
// stored.
constexpr InputDecl listInput(InputDecl d, const char* items) {
  d.items = items;
  return d;
}

// Row order is the input index. The written-out rows carry no number, so swapping two of them
// compiles and gives both the wrong name, default and meaning. Rows made by settingInput do name
// their index, yet they too must stand at that position. Several names repeat, such as the
// thickness and font size rows, so tell them apart by the row before them.
inline constexpr InputDecl kPatternInputDecls[kPatternInputs] = {
    settingInput(inShowBullish, kYesNo, "Select Yes to display all bullish patterns."),
    settingInput(inShowBearish, kYesNo, "Select Yes to display all bearish patterns."),
    settingInput(inShowABCD, kYesNo, "Select Yes to display AB=CD patterns."),
    settingInput(inShowBat, kYesNo, "Select Yes to display Bat and Alt-Bat patterns."),
    settingInput(inShowButterfly, kYesNo, "Select Yes to display Butterfly patterns."),
    settingInput(inShowGartley, kYesNo, "Select Yes to display Gartley and Gartely886 patterns."),
    settingInput(inShowCrab, kYesNo, "Select Yes to display Crab and Deep-Crab patterns."),
    settingInput(inShowShark, kYesNo, "Select Yes to display Shark patterns."),
    settingInput(inShow50, kYesNo, "Select Yes to display 5-0 patterns."),
    settingInput(inStrictABCD, kYesNo, "Select Yes to force a more stringent evaluation for ABCD patterns."),
    settingInput(inAlignmentATRs, kFloat,
                 "Set the ATR multiple to use when Strict ABCD is activated. Range is 0.1 to 20.0"),
    settingInput(inPointsShared, kInteger,
                 "Specify the maximum number of points (leg labels) that patterns are allowed to share. "
                 "Range is 0 to 4."),
    settingInput(inMinPatternLength, kInteger,
                 "Specify the minimum acceptable pattern length. Range is 20 to 3000."),
    settingInput(inMaxPatternLength, kInteger,
                 "Specify the maximum acceptable pattern length. Range is 20 to 3000."),
    settingInput(inHideInside, kYesNo, "Select Yes to hide any patterns that are formed within a larger pattern."),
    settingInput(inACFilter, kYesNo,
                 "Select Yes to force a boundary check on the A/C segment. An imaginary line is drawn and if "
                 "any bar closes through that line the pattern is invalidated."),
    settingInput(inBDFilter, kYesNo,
                 "Select Yes to force a boundary check on the B/D segment. An imaginary line is drawn and if "
                 "any bar closes through that line the pattern is invalidated."),
    settingInput(inShowPending, kYesNo,
                 "Select Yes to display any Pending patterns. A Pending pattern is a pattern that is "
                 "completing as of the current price bar."),
    settingInput(inShowPotential, kYesNo,
                 "Select Yes to display any Potential patterns. a Potential pattern is a pattern where all "
                 "but the last leg have completed."),
    listInput(settingInput(inPotentialLogic, kList,
                           "Specify when a Potential pattern is eligible for display. Your options are: when "
                           "the C leg is formed, when the B/C midpoint is exceeded, or when the B leg is "
                           "exceeded."),
              "C is Formed;B/C Midpoint Exceeded;B Exceeded"),
    {"Zone Line Extension Bars", kInteger, 10, 0, 500,
     "Specify the length at which to draw the zone lines. 0 means no zone lines. Range is from 0 to 500.",
     nullptr},
    {"Target Line Extension Bars", kInteger, 10, 0, 50,
     "Specify the additional length at which to extend the target zone lines. Range is 0 to 50.", nullptr},
    {"Update Pending/Potential", kList, 1, 0, 0,
     "Define how frequently the system will check for Pending/Potential patterns intrabar. Select from "
     "Once per Bar or Every X seconds.",
     "Update: Once per Bar;Every X Seconds"},
    {"----Update Interval (seconds)", kInteger, 20, 1, 600,
     "Set the update interval, in seconds, to use if 'Every X Seconds' was chosen as the update type. "
     "Range is 0 to 600.",
     nullptr},
    {"# of Confirmed Patterns to show (0=all)", kInteger, 0, 0, 20,
     "(Note: not currently used.) Specify the number of Confirmed patterns to show. 0 means All patterns "
     "will be displayed. 1 would mean that only the most recent confirmed pattern will be displayed.",
     nullptr},
    {"Fill Patterns?", kYesNo, 1, 0, 0, "Select Yes to fill all patterns.", nullptr},
    {"----Opacity (0-255)", kInteger, 15, 0, 255,
     "Set the opacity to use for the pattern fill, if selected. Range is 0-255.", nullptr},
    {"Terminal Bar Font Size", kInteger, 22, 4, 55,
     "Select the font size to use for drawing the Terminal Bar identifier. Range is 4 to 55.", nullptr},
    {"Confirmed Pattern Bull Leg Color", kColour, rgb(0, 100, 0), 0, 0,
     "Set the color to use for drawing bullish pattern leg lines.", nullptr},
    {"Confirmed Pattern Bear Leg Color", kColour, rgb(128, 0, 0), 0, 0,
     "Set the color to use for drawing bearish pattern leg lines.", nullptr},
    {"Pending Pattern Leg Color", kColour, rgb(40, 40, 255), 0, 0,
     "Set the color to use for drawing Pending pattern leg lines.", nullptr},
    {"Potential Pattern Leg Color", kColour, rgb(128, 128, 128), 0, 0,
     "Set the color to use for drawing Potential pattern leg lines.", nullptr},
    {"----Thickness", kFloat, 2.5, 1.0, 10.0,
     "Specify the line thickness to use when drawing leg lines. Range is 1 to 10.", nullptr},
    {"Confirmed Ratio Line Color", kColour, rgb(128, 128, 128), 0, 0,
     "Set the color to use for drawing Confirmed pattern ratio lines.", nullptr},
    {"Pending Ratio Line Color", kColour, rgb(40, 40, 255), 0, 0,
     "Set the color to use for drawing Pending pattern ratio lines.", nullptr},
    {"Potential Ratio Line Color", kColour, rgb(211, 211, 211), 0, 0,
     "Set the color to use for drawing Potential pattern ratio lines.", nullptr},
    {"----Thickness", kFloat, 1.5, 1.0, 10.0,
     "Specify the line thickness to use when drawing ratio lines. Range is 1 to 10", nullptr},
    {"Confirmed Leg Label Color", kColour, rgb(0, 35, 102), 0, 0,
     "Set the color to use for drawing Confirmed pattern leg labels.", nullptr},
    {"Pending Leg Label Color", kColour, rgb(0, 35, 102), 0, 0,
     "Set the color to use for drawing Pending pattern leg labels.", nullptr},
    {"Potential Leg Label Color", kColour, rgb(169, 169, 169), 0, 0,
     "Set the color to use for drawing Potential pattern leg labels.", nullptr},
    {"-----Font Size", kInteger, 9, 4, 55, "Specify the font size to use when drawing leg labels.", nullptr},
    {"Confirmed Ratio Label Color", kColour, rgb(0, 0, 255), 0, 0,
     "Set the color to use for drawing Confirmed pattern ratio labels.", nullptr},
    {"Pending Ratio Label Color", kColour, rgb(0, 0, 162), 0, 0,
     "Set the color to use for drawing Pending pattern ratio labels.", nullptr},
    {"Potential Ratio Label Color", kColour, rgb(169, 169, 169), 0, 0,
     "Set the color to use for drawing Potential pattern ratio labels.", nullptr},
    {"----Font Size", kInteger, 7, 4, 55,
     "Specify the font size to use when drawing ratio labels. Range is 4 to 55.", nullptr},
    {"Zone Line Bullish Color", kColour, rgb(0, 100, 0), 0, 0,
     "Set the color to use for drawing Bullish pattern zone lines.", nullptr},
    {"Zone Line Bearish Color", kColour, rgb(128, 0, 0), 0, 0,
     "Set the color to use for drawing Bearish pattern zone lines.", nullptr},
    {"----Thickness", kFloat, 2.5, 1.0, 10.0,
     "Specify the line thickness to use when drawing zone lines. Range is 1 to 10.", nullptr},
    {"Zone Text Color", kColour, rgb(79, 79, 79), 0, 0, "Set the color to use for drawing zone text.", nullptr},
    {"----Font Size", kInteger, 9, 4, 55,
     "Specify the font size to use when drawing zone text. Range is 4 to 55.", nullptr},
    {"Show Reverse Zone Labels?", kYesNo, 0, 0, 0,
     "Select Yes to draw all zone labels in with a background color.", nullptr},
    {"----Opacity (0-255)", kInteger, 160, 0, 255,
     "Set the opacity to use for the zone text background, if selected. Range is 0-255.", nullptr},
    {"Show Vertical Zone Line?", kYesNo, 0, 0, 0,
     "Select Yes to draw a vertical line that will connect all zone lines for the pattern.", nullptr},
    {qelmodel::kTotalBars.studyText, kInteger, qelmodel::kTotalBars.defaultValue, qelmodel::kTotalBars.lo,
     qelmodel::kTotalBars.hi,
     "Set the total number of bars to be included in the pattern analysis. Default is 1000. Range is 200 "
     "to 10000.",
     nullptr},
    {"Auto-Extend Zone Lines", kYesNo, 0, 0, 0, "Select Yes to auto-extend all zone lines.", nullptr},
    {"Generate Confirmed Pattern Alerts?", kYesNo, 0, 0, 0,
     "Select Yes to generate alerts for confirmed patterns. Uses AlertSound(1)", nullptr},
    {"Generate Pending Pattern Alerts?", kYesNo, 0, 0, 0,
     "Select Yes to generate alerts for pending patterns. Uses AlertSound(2)", nullptr},
    {"Use Study Summary?", kYesNo, 1, 0, 0,
     "Select Yes to use the QEL indicator in conjunction with the Study Summary dialog.", nullptr},
    {"----Bullish Pattern Background", kColour, rgb(200, 255, 200), 0, 0,
     "Set the background color to use for highlighting bullish patterns.", nullptr},
    {"----Bearish Pattern Background", kColour, rgb(255, 204, 204), 0, 0,
     "Set the background color to use for highlighting bearish patterns.", nullptr},
};

// Output lines, in host order.
enum PatternOutput : int {
  // Position of the output line in the host's list; kPatternOutputNames follows the same order.
  outStatus = 0,
  outPotential = 1,
  outPattern = 2,
  outBars = 3,
  outHOP = 4,
  outT1 = 5,
  outT2 = 6,
  // Adding an output means raising this and adding a name, because a name left out would compile
  // as a null pointer.
  kPatternOutputs = 7
};
inline constexpr const char* kPatternOutputNames[kPatternOutputs] = {"Status", "Potential", "Pattern", "Bars",
                                                                     "HOP",    "T1",        "T2"};

// Taken from the settings model, so the plug-in and the model cannot drift apart on the name.
inline constexpr const char* kPatternStudyName = qelmodel::kPatternStudyName;
inline constexpr const char* kPluginVersionText = "v23.07.11";

// Stops the build when the window input moves in one place only, which would make another input's
// value count as the number of bars.
static_assert(inTotalBars == qelmodel::kTotalBars.studyInput, "the study's window input");

// Fills both parameter arrays from the inputs' integer values and the float value of the one
// float input (the alignment ATRs), as the settings table maps them.
inline void buildEngineParams(const int (&inputInt)[kPatternInputs], float alignmentATRs,
                              double (&bools)[QEL_SWITCH_COUNT], double (&nums)[QEL_NUMBER_COUNT]) {
  // Writes one slot for each settings row and touches no other, so a position without a row keeps
  // whatever the caller put there.
  for (const qelmodel::SettingDef& s : qelmodel::kSettings) {
    if (s.kind == qelmodel::SettingKind::Switch) {
      // A negative studyInput marks a setting the study does not offer: it gets its default, and
      // the test has to come first because the number would index before the array. Otherwise
      // anything but zero counts as on, so an input of 5 gives 1.0.
      bools[s.position] = s.studyInput < 0 ? s.defaultValue : inputInt[s.studyInput] != 0 ? 1.0 : 0.0;
    } else {
      // A setting that is not integral takes the float argument whichever input it names, so this
      // holds for a single such input; a second one would need its own value. Integral settings
      // add the offset that settingInput took off: list item 1 with an offset of 1 reaches the
      // engine as 2.
      nums[s.position] = s.studyInput < 0 ? s.defaultValue
                         : !s.integral    ? static_cast<double>(alignmentATRs)
                                          : inputInt[s.studyInput] + s.studyOffset;
    }
  }
}

}  // namespace qelplug
