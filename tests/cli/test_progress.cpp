// The progress lines of several horns, each redrawn in place on a terminal.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orva::cli {
namespace {

// Standard error into a string.
class ErrIo : public Io {
 public:
  explicit ErrIo(bool terminal = true, int columns = 200, int rows = 24)
      : columns_(columns), rows_(rows), terminal_(terminal) {}
  orva::Status out(const QString&) override { return {}; }
  void err(const QString& text) override { text_ += text.toStdString(); }
  bool errIsTerminal() const override { return terminal_; }
  int errColumns() const override { return columns_; }
  int errRows() const override { return rows_; }
  QString serviceKey() override { return {}; }
  std::string text_;
  int columns_;
  int rows_;

 private:
  bool terminal_;
};

std::string drawn(const std::function<void(ProgressBoard&)>& use, int enabled) {
  ErrIo io;
  {
    ProgressBoard board(io, {"horn 1 (a)", "horn 2 (b)", "horn 3 (c)"}, 6400, enabled);
    use(board);
  }
  return io.text_;
}

TEST(ProgressBoard, EachHornOnItsOwnLine) {
  const auto use = [](ProgressBoard& board) {
    board.line(2)->started(6400);
    board.line(2)->progress(3200);
    board.line(2)->progress(3201);  // the same percentage: not drawn again
    board.line(0)->waiting();
    board.settle(1, "failed");
  };
  const std::string half = "[" + std::string(20, '#') + std::string(20, '.') + "]";
  const std::string none = "[" + std::string(40, '.') + "]";
  const std::string full = "[" + std::string(40, '#') + "]";
  // Up to the horn's line, redrawn from its start and cleared to its end,
  // then back down below the lines.
  EXPECT_EQ(drawn(use, 1),
            "horn 1 (a)\nhorn 2 (b)\nhorn 3 (c)\n"
            "\x1b[1A\rhorn 3 (c)  " + none + "   0% of 6400 bytes\x1b[K\x1b[1B\r"
            "\x1b[1A\rhorn 3 (c)  " + half + "  50% of 6400 bytes\x1b[K\x1b[1B\r"
            "\x1b[3A\rhorn 1 (a)  " + full + " 100%  waiting for the horn to come back\x1b[K\x1b[3B\r"
            "\x1b[2A\rhorn 2 (b)  failed\x1b[K\x1b[2B\r");
  // Not on a terminal (a production log): a line per event, nothing drawn.
  EXPECT_EQ(drawn(use, 0),
            "horn 3 (c): started, 6400 bytes\n"
            "horn 3 (c): 25%\n"
            "horn 3 (c): 50%\n"
            "horn 1 (a): sent; waiting for the horn to come back\n"
            "horn 2 (b): failed\n");
}

// What a terminal of rows x columns shows after the text: the escapes the
// board uses (cursor up, down, to the line's start, clear to its end), a
// line that scrolls off the top gone. A line that would wrap, or a cursor
// sent above the screen's top, fails the test: either moves every line below.
std::vector<std::string> screenAfter(const std::string& text, int rows, int columns) {
  std::vector<std::string> screen(static_cast<std::size_t>(rows));
  int row = 0, column = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\x1b') {
      const std::size_t end = text.find_first_of("ABK", at);
      const int n = end > at + 2 ? std::stoi(text.substr(at + 2, end - at - 2)) : 0;
      if (text[end] == 'A') {
        EXPECT_LE(n, row) << "the cursor is sent above the screen's top";
        row = std::max(row - n, 0);
      } else if (text[end] == 'B') {
        row = std::min(row + n, rows - 1);
      } else {
        screen[static_cast<std::size_t>(row)].resize(static_cast<std::size_t>(column));
      }
      at = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      column = 0;
      if (row + 1 < rows) {
        ++row;
      } else {
        screen.erase(screen.begin());
        screen.emplace_back();
      }
    } else {
      EXPECT_LT(column, columns - 1) << "a line wider than the terminal wraps";
      std::string& line = screen[static_cast<std::size_t>(row)];
      if (line.size() <= static_cast<std::size_t>(column)) line.resize(static_cast<std::size_t>(column) + 1, ' ');
      line[static_cast<std::size_t>(column++)] = c;
    }
  }
  return screen;
}

// However many horns and however small the terminal, the board stays in
// place: every horn's end is on the screen, next to its name, and nothing
// drawn wraps or reaches for a line scrolled away. Too many horns for a
// line each: a grid of cells, named by the horns' numbers; too many for the
// grid: a line per event, as in a log.
TEST(ProgressBoard, StaysReadableWithManyHornsOnASmallTerminal) {
  enum Mode { Lines, Grid, Events };
  struct Case {
    int horns, rows, columns;
    Mode mode;
  };
  for (const Case& c : {Case{8, 24, 80, Lines}, Case{22, 24, 80, Lines}, Case{23, 24, 80, Grid},
                        Case{32, 24, 80, Grid}, Case{32, 24, 40, Grid}, Case{32, 50, 80, Lines},
                        Case{32, 12, 40, Events}}) {
    SCOPED_TRACE(std::to_string(c.horns) + " horns on " + std::to_string(c.columns) + "x" + std::to_string(c.rows));
    ErrIo io(true, c.columns, c.rows);
    QStringList labels, names;
    for (int i = 1; i <= c.horns; ++i) {
      labels << QStringLiteral("horn %1 (/dev/hidraw%2)").arg(i).arg(i + 2);
      names << QString::number(i);
    }
    {
      ProgressBoard board(io, labels, 6400, -1, names);
      EXPECT_EQ(board.grid(), c.mode == Grid);
      for (int i = 0; i < c.horns; ++i) {
        board.line(i)->started(6400);
        board.line(i)->progress(3200 + i);
      }
      for (int i = 0; i < c.horns; ++i) {
        board.line(i)->waiting();
        board.settle(i, i % 5 == 4 ? QStringLiteral("failed") : QStringLiteral("updated, 01.00 -> 01.07"));
      }
    }
    // Lines of a log may wrap: they are never drawn over.
    std::string all = "\n";
    if (c.mode != Events)
      for (const std::string& line : screenAfter(io.text_, c.rows, c.columns)) all += line + "\n";
    for (int i = 1; i <= c.horns; ++i) {
      const std::string result = i % 5 == 0 ? "failed" : "updated";
      const std::string label = "horn " + std::to_string(i) + " (/dev/hidraw" + std::to_string(i + 2) + ")";
      if (c.mode == Events) {
        EXPECT_NE(io.text_.find("\n" + label + ": " + result), std::string::npos) << label;
        continue;
      }
      const std::string shown = c.mode == Grid ? std::to_string(i) + " " + result : label + "  " + result;
      EXPECT_TRUE(all.find(" " + shown) != std::string::npos || all.find("\n" + shown) != std::string::npos)
          << shown << " not on the screen:\n" << all;
    }
  }
}

TEST(ProgressBar, ACancelSaysWhatFillsTheRestOfTheBar) {
  ErrIo io;
  {
    ProgressBar bar(io, 6400);
    bar.started(6400);
    bar.progress(3200);
    bar.cancelling(17);
    bar.progress(4800);
  }
  const std::string half = "[" + std::string(20, '#') + std::string(20, '.') + "]";
  const std::string more = "[" + std::string(30, '#') + std::string(10, '.') + "]";
  EXPECT_EQ(io.text_, "\r[" + std::string(40, '.') + "]   0% of 6400 bytes\x1b[K"
                      "\r" + half + "  50% of 6400 bytes\x1b[K"
                      "\r" + half + "  50% cancelling: 17 zero reports end the transfer; the horn keeps its firmware (unplugging it is safe too)\x1b[K"
                      "\r" + more + "  75% cancelling: 17 zero reports end the transfer; the horn keeps its firmware (unplugging it is safe too)\x1b[K\n");
}

// Every line drawn fits the terminal as it is at that moment, a cancel's
// long text too: a line that wraps would scroll the screen at every redraw.
TEST(ProgressBar, FitsTheTerminalsWidth) {
  for (const int columns : {20, 40, 80, 100, 200}) {
    SCOPED_TRACE(columns);
    ErrIo io(true, columns);
    {
      ProgressBar bar(io, 1500000);
      bar.started(6400);
      bar.progress(3200);
      io.columns_ = columns + 20;  // the window grows: the next line is wider
      bar.cancelling(23037);
      bar.progress(4800);
      bar.waiting();
    }
    std::vector<std::string> lines;
    for (std::size_t at = io.text_.find('\r'); at != std::string::npos; at = io.text_.find('\r', at + 1))
      lines.push_back(io.text_.substr(at + 1, io.text_.find("\x1b[K", at) - at - 1));
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int room = std::max((i < 2 ? columns : columns + 20) - 1, 20);
      EXPECT_LE(static_cast<int>(lines[i].size()), room) << lines[i];
      EXPECT_EQ(lines[i].front(), '[') << lines[i];
    }
    if (columns >= 100) {
      EXPECT_NE(lines[1].find("of 1500000 bytes"), std::string::npos) << lines[1];
    }
  }
}

// On a terminal the bar is headed by the horn, its version before and the
// file; in a log, where nothing is drawn, a line comes every few seconds
// (here at every step) and none at the end, which the result line tells.
TEST(ProgressBar, NamesTheHornOnATerminalAndKeepsALogInformed) {
  ErrIo terminal;
  {
    ProgressBar bar(terminal, 1500000, "SIM0001", "fw.bin");
    bar.asked(FirmwareVersion{1, 0});
  }
  EXPECT_EQ(terminal.text_, "Updating SIM0001 (01.00) with fw.bin (1.43 MiB)\n");

  ErrIo log(false);
  {
    ProgressBar bar(log, 6400, "SIM0001", "fw.bin");
    bar.setLogEvery(0);
    bar.asked(std::nullopt);
    bar.started(6400);
    bar.progress(3200);
    bar.cancelling(17);
    bar.progress(4800);
    bar.finish();
  }
  EXPECT_EQ(log.text_,
            "Updating SIM0001 (--) with fw.bin (7 KiB)\n"
            "SIM0001: 0% of 6400 bytes\n"
            "SIM0001: 50% of 6400 bytes\n"
            "SIM0001: 50% cancelling: 17 zero reports end the transfer; the horn keeps its firmware (unplugging it is safe too)\n"
            "SIM0001: 75% cancelling: 17 zero reports end the transfer; the horn keeps its firmware (unplugging it is safe too)\n");
}

}  // namespace
}  // namespace orva::cli
