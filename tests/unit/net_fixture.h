// What the network's visit tests share: a board set up from its [network] lines, and the
// caller Cy's liner written and saved as a visit does it.
#pragma once

#include <filesystem>

#include "door/door_state.h"
#include "tests/unit/wall_fixture.h"
#include "wall/net/net_import.h"
#include "wall/net_flow.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_save.h"

namespace wall {

class NetBoardTest : public WallTest {
  protected:
    // The board of 21:1/102, "Board C", on the area that `areaLines` give.
    void StartBoard(const std::string& areaLines) {
        UseScratchAsHome();
        NetOrigins = OriginRecord{};
        SettingsError error{};
        ASSERT_TRUE(ParseSettings("[network]\n" + areaLines +
                                      "address = 21:1/102\nboard = Board C\n"
                                      "tag = PLINTHAR\norigin = Board C, here\n",
                                  error))
            << StrView(error.Message);
        ASSERT_EQ(fake::Run(NetConfigure), -1);
        ASSERT_TRUE(NetworkOn());
    }
    void TearDown() override {
        Net = NetConfig{};
        Settings = SettingsRecord{};
        WallTest::TearDown();
    }
    static void SaveCysLiner() {
        ASSERT_EQ(fake::Run(LoadDataFiles), -1);
        ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
        WriteCysLiner();
        CreditAuthor();
        ASSERT_EQ(fake::Run(SaveDataFiles), -1);
    }
    static void WriteCysLiner() {
        StrStore(DoorState.UserName, "Cy");
        for (int k = 1; k <= 12; ++k) {
            Liner(k) = Liner(k + 1);
        }
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(13), j) = j <= 3 ? LinerCell{'C', 14} : BlankCell;
        }
        StrStore(Liner(13).Author, "Cy");
    }
    static std::string Text(int k) {
        std::string t;
        for (const LinerCell& c : Liner(k).Cells) {
            if (c.Ch != BlankCell.Ch) {
                t += static_cast<char>(c.Ch);
            }
        }
        return t;
    }
};

} // namespace wall
