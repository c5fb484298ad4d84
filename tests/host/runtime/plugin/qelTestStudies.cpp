// A study plug-in for the host's tests: it logs every call it gets, so the tests can check the
// order and content of the calls, and exercises the host's services.
#include <cstdio>

#include "sdk/qelsdk.h"

QELSDK_DLL_EXPORTS("Host Test Studies", 7)

// Logs "i=.. n=.. full=.. last=.. busy=.. t=.. calls=.." on every call; the call counter lives in
// persistent integer 1, so each instance counts its own calls.
QELSDK_STUDY(scsf_RecorderSetup) {
  if (sc.setDefaults) {
    sc.graphName.set("Recorder");
    sc.graphRegion = 1;
    sc.autoLoop = 1;
    sc.inputs[0].name.set("Float");
    sc.inputs[0].setFloat(1.5f);
    sc.inputs[0].setLimits(0.1, 20.0);
    sc.inputs[1].name.set("Flag");
    sc.inputs[1].setYesNo(1);
    sc.inputs[2].name.set("Length");
    sc.inputs[2].setInt(3);
    sc.inputs[2].setLimits(1, 10);
    sc.inputs[3].name.set("Colour");
    sc.inputs[3].setColour(1, 2, 3);
    sc.inputs[4].name.set("Mode");
    sc.inputs[4].setList("Alpha;Beta;Gamma", 1);
    sc.subgraphs[0].name.set("Close");
    sc.subgraphs[0].includeInSummary = 1;
    sc.subgraphs[0].primaryColour = qelRGB(10, 20, 30);
    sc.subgraphs[1].name.set("SMA");
    sc.message("defaults", 0);
    return;
  }
  int32_t& calls = sc.persistInt(1);
  ++calls;
  char buf[200];
  std::snprintf(buf, sizeof buf, "i=%d n=%d full=%d last=%d busy=%d t=%lld calls=%d", sc.index,
                sc.barCount, sc.fullRecalculation, sc.lastCall, sc.busy,
                static_cast<long long>(sc.currentDateTime), calls);
  sc.message(buf, 1);
  const int32_t i = sc.index;
  sc.subgraphs[0].values[i] = sc.close[i];
  sc.simpleMovingAverage(sc.close, sc.subgraphs[1].values, i, sc.inputs[2].getInt());
  void*& p = sc.persistPointer(1);
  if (p == nullptr) p = new int(42);
  if (sc.lastCall) {
    delete static_cast<int*>(p);
    p = nullptr;
    sc.message("freed", 1);
  }
}

// Raises alert 2 on every new bar whose index is a multiple of 5, once per bar.
QELSDK_STUDY(scsf_AlertSetup) {
  if (sc.setDefaults) {
    sc.graphName.set("Alerter");
    sc.drawCallback = [](void*, void*, QelStudyInterface& s) {
      char buf[120];
      const QelRect r = s.drawingRect;
      std::snprintf(buf, sizeof buf, "paint %d %d %d %d x=%d y=%d i=%d", r.left, r.top, r.right,
                    r.bottom, s.xOfBar(s.index), s.yOfPrice(s.close[s.index]), s.index);
      s.message(buf, 0);
    };
    return;
  }
  int32_t& last = sc.persistInt(1);
  if (sc.index % 5 == 0 && sc.index + 1 > last) {
    last = sc.index + 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "bar %d", sc.index);
    sc.alert(qelsdk::kAlertPending, buf);
  }
}

// Throws at bar 2: the host must report it and stop calling the study.
QELSDK_STUDY(scsf_ThrowerSetup) {
  if (sc.setDefaults) {
    sc.graphName.set("Thrower");
    return;
  }
  sc.message("called", 0);
  if (sc.index == 2) throw 7;
}
