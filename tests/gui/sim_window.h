// A main window with its main loop and device worker, against the simulated device on loopback UDP
// (the product's own search, told to look only there). For GUI tests that go through the real
// worker and transport.
//
//   class MyTest : public gui::SimWindowTest {};
//   TEST_F(MyTest, Something) { Connect(); ... model->AddFault(...); ... }
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/pstring.h"
#include "tests/common/search_config.h"
#include "tests/gui/gui_harness.h"
#include "tests/sim/sim_adapters.h"

namespace gui {

class SimWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ResetDeviceDataCache();
        model = std::make_shared<orvane::sim::DeviceModel>();
        udp = std::make_unique<orvane::sim::UdpSim>(model);
        std::string error;
        ASSERT_TRUE(udp->Start(&error)) << error;
        search = orvane::test::LoopbackSearchConfig(udp->Port());
        VKRJ2534SetSearchConfig(&search);
        frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
        frame->Show(true);
        PWideString why;
        ASSERT_TRUE(host.Start(frame, 10000, &why)) << Utf8(why);
        SetIdleHandler([this] { host.Pump(); });
    }
    void TearDown() override {
        SetIdleHandler(nullptr);
        host.Stop(10000);
        GuiTest::TearDown();
        VKRJ2534SetSearchConfig(nullptr);
        ResetDeviceDataCache();
    }
    // Nothing left to do: no task queued on either side, no row activation or wait of the window.
    bool Quiet() {
        return !HasWorkerPendingWork(PRunLoopPendingAll) &&
               !host.GetLoop()->HasPendingWork(PRunLoopPendingAll) && !frame->m_activationQueued &&
               !frame->IsWaiting();
    }
    // Connects as the connect row does and waits until the device's data has been read.
    void Connect() {
        ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
        ASSERT_TRUE(PumpUntil([&] { return frame->GetPageType() == PageType::Profiles && Quiet(); }, 30000));
    }

    std::shared_ptr<orvane::sim::DeviceModel> model;
    std::unique_ptr<orvane::sim::UdpSim> udp;
    VKRJ2534SearchConfig search;
    OrvaneMainHost host;
    OrvaneFrame* frame = nullptr;

private:
    static std::string Utf8(const PWideString& text) {
        PNarrowString out;
        PWideToUtf8(text.GetBuffer(), out);
        return out.GetBuffer() ? out.GetBuffer() : "";
    }
};

} // namespace gui
