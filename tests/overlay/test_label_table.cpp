// The labels' built-in colours, the label description file (reading, writing, malformed rows)
// and finding a typed label.

#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "common/test_registry.h"
#include "overlay/label_table.h"

Q_DECLARE_METATYPE(std::string)

namespace {

using byte = std::uint8_t;

// CIELAB of an sRGB colour (D65), for how different two colours look.
std::array<double, 3> lab(const label_rgba& c)
{
  auto linear = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
               z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double difference(label_value a, label_value b)
{
  const std::array<double, 3> p = lab(builtin_label_colour(a)), q = lab(builtin_label_colour(b));
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

QString errors_text(const label_table_read& r)
{
  QStringList out;
  for (const label_table_error& e : r.errors) out << QString("%1: %2").arg(e.line).arg(QString::fromStdString(e.message));
  return out.join("\n");
}

}  // namespace

class test_label_table : public QObject {
  Q_OBJECT

 private slots:
  void builtin_colours()
  {
    QCOMPARE(builtin_label_colour(0), (label_rgba{0, 0, 0, 0}));
    QCOMPARE(builtin_label_colour(1), (label_rgba{0, 255, 0, 255}));
    QCOMPARE(builtin_label_colour(2), (label_rgba{255, 0, 0, 255}));
    QCOMPARE(builtin_label_colour(3), (label_rgba{0, 0, 255, 255}));
    // Fixed: a blue blob's brighter part is always sky blue.
    QCOMPARE(builtin_label_colour(4), (label_rgba{0, 204, 255, 255}));

    std::set<std::array<int, 3>> seen;
    for (int v = 0; v < 256; ++v) {
      const label_rgba c = builtin_label_colour(byte(v));
      if (v) QCOMPARE(int(c.a), 255);
      seen.insert({c.r, c.g, c.b});
    }
    QCOMPARE(int(seen.size()), 256);

    // Near values look clearly different (CIELAB distances; 2 is just noticeable), and so does
    // any pair of values up to 116, the regions of a common brain atlas.
    double next = 1e9, second = 1e9, atlas = 1e9;
    for (int v = 1; v < 255; ++v) next = std::min(next, difference(byte(v), byte(v + 1)));
    for (int v = 1; v < 254; ++v) second = std::min(second, difference(byte(v), byte(v + 2)));
    for (int a = 1; a <= 116; ++a)
      for (int b = a + 1; b <= 116; ++b) atlas = std::min(atlas, difference(byte(a), byte(b)));
    QVERIFY2(next >= 60, qPrintable(QString::number(next)));
    QVERIFY2(second >= 40, qPrintable(QString::number(second)));
    QVERIFY2(atlas >= 12, qPrintable(QString::number(atlas)));

    // Past 255 the colours are generated: neighbours still look clearly different.
    double wide_next = 1e9;
    for (int v = 255; v < 65535; ++v)
      wide_next = std::min(wide_next, difference(label_value(v), label_value(v + 1)));
    QVERIFY2(wide_next >= 30, qPrintable(QString::number(wide_next)));
    QCOMPARE(int(builtin_label_colour(65535).a), 255);
  }

  // 16-bit values (FreeSurfer's cortical parcels, ITK-SNAP's 65535) are kept, written and read back.
  void sixteen_bit_values_round_trip()
  {
    label_table t;
    t.set_entry(2035, {{80, 20, 140, 255}, true, "ctx-rh-insula"});
    t.set_entry(65535, {{1, 2, 3, 255}, false, "last"});
    t.set_visible(1024, false);
    QVERIFY(!t.visible(1024));
    QVERIFY(!t.listed(1024));
    QVERIFY(t.listed(2035));
    QCOMPARE(t.colour(300), builtin_label_colour(300));
    const std::string text = label_table_text(t, {300});
    const label_table_read back = parse_label_table(text);
    QVERIFY2(back.errors.empty(), qPrintable(errors_text(back)));
    QCOMPARE(int(back.beyond), 0);
    QCOMPARE(int(back.rows), 5);  // 0, 300, 1024, 2035, 65535
    QVERIFY(back.table == t);
    QCOMPARE(QString::fromStdString(back.table.name(2035)), QString("ctx-rh-insula"));
    QVERIFY(text.find("\n65535     1    2    3        1  0  1    \"last\"\n") != std::string::npos);
    QCOMPARE(label_for_text(back.table, "insula").value_or(0), label_value(2035));
  }

  void a_new_table_is_built_in()
  {
    const label_table t;
    for (int v = 0; v < 256; ++v) {
      QCOMPARE(t.colour(byte(v)), builtin_label_colour(byte(v)));
      QVERIFY(t.visible(byte(v)));
      QVERIFY(t.name(byte(v)).empty());
      QVERIFY(t.is_builtin(byte(v)));
    }
  }

  void zero_stays_no_label()
  {
    label_table t;
    t.set_entry(0, {{9, 9, 9, 255}, false, "Clear"});
    t.set_visible(0, false);
    QVERIFY(t.is_builtin(0));
    QCOMPARE(t.colour(0), (label_rgba{0, 0, 0, 0}));
  }

  // Names with blanks, quotes' neighbours and UTF-8, opacities, hidden labels, and values listed
  // only because they are present: read back as written.
  void round_trip()
  {
    label_table t;
    t.set_entry(1, {{0, 255, 0, 255}, true, "Left hippocampus"});
    t.set_entry(57, {{12, 34, 56, 128}, false, "Postcentral_L"});
    t.set_entry(200, {{255, 255, 255, 0}, true, ""});
    t.set_entry(255, {{1, 2, 3, 255}, true, "Gr\xC3\xBCn # not a comment, 'quoted'"});
    t.set_visible(9, false);
    const std::string text = label_table_text(t, {4, 57, 0});
    const label_table_read back = parse_label_table(text);
    QVERIFY2(back.errors.empty(), qPrintable(errors_text(back)));
    QVERIFY(back.table == t);
    QCOMPARE(int(back.rows), 7);  // 0, 1, 4, 9, 57, 200, 255
    QVERIFY(text.find("\n    0     0    0    0        0  0  0    \"Clear Label\"\n") != std::string::npos);
    QVERIFY(text.find("\n    4     0  204  255        1  1  1    \"\"\n") != std::string::npos);
    QVERIFY(text.find("\n   57    12   34   56    0.502  0  1    \"Postcentral_L\"\n") != std::string::npos);

    // Every opacity byte survives its three decimals.
    label_table all;
    for (int v = 1; v < 256; ++v) all.set_entry(byte(v), {{byte(v), 0, 0, byte(v)}, true, "x"});
    QVERIFY(parse_label_table(label_table_text(all)).table == all);
    // A table as built in writes the row for 0 alone.
    QCOMPARE(parse_label_table(label_table_text(label_table())).rows, std::size_t(1));
  }

  // ITK-SNAP's files: a mesh flag before the name, a row for 0, comments, CRLF and a byte order mark.
  void reads_the_common_layout()
  {
    const std::string text =
        "\xEF\xBB\xBF################################################\r\n"
        "# IDX   -R-  -G-  -B-  -A--  VIS MSH  LABEL\r\n"
        "    0     0    0    0        0  0  0    \"Clear Label\"\r\n"
        "    1   255    0    0        1  1  1    \"Label 1\"\r\n"
        "\r\n"
        "   12     0  255  128      0.5  0  1    \"Thalamus\"   \r\n";
    const label_table_read r = parse_label_table(text);
    QVERIFY2(r.errors.empty(), qPrintable(errors_text(r)));
    QCOMPARE(int(r.rows), 3);
    QCOMPARE(r.table.entry(1), (label_entry{{255, 0, 0, 255}, true, "Label 1"}));
    QCOMPARE(r.table.entry(12), (label_entry{{0, 255, 128, 128}, false, "Thalamus"}));
    QVERIFY(r.table.is_builtin(0));
    for (int v : {2, 3, 4, 11, 13, 255}) QVERIFY(r.table.is_builtin(byte(v)));
  }

  void malformed_rows_are_reported_by_line_data()
  {
    QTest::addColumn<std::string>("row");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << std::string("5 1 2 3 1 1") << "no name in double quotes";
    QTest::newRow("unquoted name") << std::string("5 1 2 3 1 1 Thalamus") << "no name in double quotes";
    QTest::newRow("unclosed name") << std::string("5 1 2 3 1 1 \"Thalamus") << "no closing double quote";
    QTest::newRow("text after the name") << std::string("5 1 2 3 1 1 \"a\" b") << "after the name";
    QTest::newRow("too few numbers") << std::string("5 1 2 3 1 \"a\"") << "5 numbers before the name";
    QTest::newRow("too many numbers") << std::string("5 1 2 3 1 1 1 1 \"a\"") << "8 numbers before the name";
    QTest::newRow("value too large") << std::string("65536 1 2 3 1 1 \"a\"") << "\"65536\" is no label value";
    QTest::newRow("negative value") << std::string("-1 1 2 3 1 1 \"a\"") << "\"-1\" is no label value";
    QTest::newRow("fractional value") << std::string("5.0 1 2 3 1 1 \"a\"") << "\"5.0\" is no label value";
    QTest::newRow("R too large") << std::string("5 300 2 3 1 1 \"a\"") << "R \"300\" is not a whole number";
    QTest::newRow("B not a number") << std::string("5 1 2 x 1 1 \"a\"") << "B \"x\"";
    QTest::newRow("A above 1") << std::string("5 1 2 3 255 1 \"a\"") << "A \"255\" is not a number from 0 to 1";
    QTest::newRow("A not a number") << std::string("5 1 2 3 nan 1 \"a\"") << "A \"nan\"";
    QTest::newRow("A with a comma") << std::string("5 1 2 3 0,5 1 \"a\"") << "A \"0,5\"";
    QTest::newRow("visible 2") << std::string("5 1 2 3 1 2 \"a\"") << "visible \"2\" is not 0 or 1";
    QTest::newRow("mesh flag 7") << std::string("5 1 2 3 1 1 7 \"a\"") << "MSH (the flag before the name), \"7\", is not 0 or 1";
    QTest::newRow("control character") << std::string("5 1 2 3 1 1 \"a\x01\"") << "control characters";
    QTest::newRow("name too long") << "5 1 2 3 1 1 \"" + std::string(max_label_name_bytes + 1, 'n') + "\""
                                   << "the name is longer than 4096 bytes";
  }
  // A bad row between good ones: named with its line, skipped, the others read.
  void malformed_rows_are_reported_by_line()
  {
    QFETCH(std::string, row);
    QFETCH(QString, message);
    const std::string text = "# labels\n"
                             "7 10 20 30 1 1 \"seven\"\n"
                             "\n" +
                             row +
                             "\n"
                             "8 40 50 60 1 0 \"eight\"\n";
    const label_table_read r = parse_label_table(text);
    QCOMPARE(int(r.errors.size()), 1);
    QCOMPARE(int(r.errors[0].line), 4);
    QVERIFY2(QString::fromStdString(r.errors[0].message).contains(message), r.errors[0].message.c_str());
    QCOMPARE(int(r.rows), 2);
    QCOMPARE(r.table.name(7), std::string("seven"));
    QCOMPARE(r.table.name(8), std::string("eight"));
    QVERIFY(r.table.is_builtin(5));
  }

  // The reader takes the longest name the table keeps, and the writer's longest row is the one
  // the size limit of a file counts with, so that files of many long names load again.
  void longest_names_and_rows()
  {
    // A name as long as allowed, of two-byte characters but for one byte, so that the limit falls
    // inside a character.
    const std::string longest = "a" + [] {
      std::string s;
      while (s.size() + 2 <= max_label_name_bytes - 1) s += "\xC3\xA9";
      return s;
    }();
    QCOMPARE(longest.size(), max_label_name_bytes - 1);
    label_table t;
    t.set_entry(3, {{1, 2, 3, 4}, false, longest + "\xC3\xA9"});  // one byte too long, cut before the character
    QCOMPARE(t.name(3), longest);
    t.set_entry(4, {{1, 2, 3, 4}, false, longest + "z"});
    QCOMPARE(t.name(4).size(), max_label_name_bytes);
    const std::string row = "7 1 2 3 1 1 \"" + t.name(4) + "\"";
    const label_table_read one = parse_label_table(row);
    QVERIFY2(one.errors.empty(), qPrintable(errors_text(one)));
    QCOMPARE(one.table.name(7), t.name(4));

    // Every value, each with the longest row the writer makes: the widest opacity and a name of
    // the longest length.
    label_table all;
    for (int v = 1; v < 256; ++v) all.set_entry(byte(v), {{255, 255, 255, 254}, true, std::string(max_label_name_bytes, 'x')});
    const std::string text = label_table_text(all);
    QVERIFY(text.compare(0, label_table_header.size(), label_table_header) == 0);
    QCOMPARE(text.size(), label_table_text(label_table()).size() + 255 * max_label_row_bytes);
    QVERIFY(label_table_header.size() + max_label_rows * max_label_row_bytes <= max_label_table_bytes);
    const label_table_read back = parse_label_table(text);
    QVERIFY2(back.errors.empty(), qPrintable(errors_text(back)));
    QVERIFY(back.table == all);
    QCOMPARE(int(back.described), 255);
  }

  void a_second_row_for_a_value_is_skipped()
  {
    const label_table_read r = parse_label_table("9 1 1 1 1 1 \"first\"\n# note\n9 2 2 2 1 1 \"second\"\n");
    QCOMPARE(int(r.errors.size()), 1);
    QCOMPARE(int(r.errors[0].line), 3);
    QCOMPARE(r.errors[0].message, std::string("label 9 is described already on line 1"));
    QCOMPARE(r.table.name(9), std::string("first"));
  }

  void a_typed_label_data()
  {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("label");  // -1: none
    QTest::newRow("value") << "57" << 57;
    QTest::newRow("value with blanks") << "  200 " << 200;
    QTest::newRow("chooser entry") << "57  Postcentral_L" << 57;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("0") << "0" << -1;
    QTest::newRow("256") << "256" << 256;
    QTest::newRow("65535") << "65535" << 65535;
    QTest::newRow("65536") << "65536" << -1;
    QTest::newRow("far too large") << "99999999999" << -1;
    QTest::newRow("empty") << "  " << -1;
    QTest::newRow("whole name, other case") << "postcentral_r" << 58;
    // A whole name beats a start, a start beats a middle, the lowest value first.
    QTest::newRow("whole before start") << "Thalamus" << 77;
    QTest::newRow("start before middle") << "central" << 60;
    QTest::newRow("lowest value first") << "Postcentral" << 57;
    QTest::newRow("middle") << "entral_R" << 58;
    QTest::newRow("number and letters") << "57abc" << -1;
    QTest::newRow("no such name") << "Cerebellum" << -1;
  }
  void a_typed_label()
  {
    QFETCH(QString, typed);
    QFETCH(int, label);
    label_table t;
    t.set_entry(57, {builtin_label_colour(57), true, "Postcentral_L"});
    t.set_entry(58, {builtin_label_colour(58), true, "Postcentral_R"});
    t.set_entry(60, {builtin_label_colour(60), true, "Central sulcus"});
    t.set_entry(70, {builtin_label_colour(70), true, "Thalamus_L"});
    t.set_entry(77, {builtin_label_colour(77), true, "thalamus"});
    const std::optional<label_value> found = label_for_text(t, typed.toStdString());
    QCOMPARE(found ? int(*found) : -1, label);
  }
};

WELK_TEST_CLASS(test_label_table)
#include "test_label_table.moc"
