// The label tables of other tools: each read from a fixture written here as that tool writes it,
// each written and read back, with the columns the other tool reads checked, and the inputs that
// are no table or hold bad rows.

#include <QtTest>
#include <cstdint>
#include <string>

#include "common/test_registry.h"
#include "overlay/label_table_formats.h"

// Hands byte strings and a file name to read_label_table_file, then checks the layout it settled
// on, the entries, the counts, and either the row errors or the refusal of the whole text. The
// opposite direction fills a label_table, writes it with label_table_file_text and puts the text
// through the same reader, so the writer is checked both by its exact columns and by what comes
// back. Qt Test runs each slot whose name ends in _data first and then calls its partner once per
// row, which fetches the columns by name. The tests build their own tables, share no state and can
// run in any order.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(label_table_format)
Q_DECLARE_METATYPE(label_entry)

namespace {

using byte = std::uint8_t;

// Puts the refusal behind the row errors, so a failed check shows the reason whether single rows
// were bad or the whole text was turned down.
QString errors_text(const label_table_read& r)
{
  QStringList out;
  for (const label_table_error& e : r.errors) out << QString("%1: %2").arg(e.line).arg(QString::fromStdString(e.message));
  return out.join("\n") + QString::fromStdString(r.refusal);
}

// Assigned member by member because the arguments come in another order than the members, where
// visible stands before name. The flags default to true, which is also what labels get from a
// layout without such columns.
label_entry entry(label_rgba c, std::string name, bool visible = true, bool mesh = true)
{
  label_entry e;
  e.colour = c;
  e.name = std::move(name);
  e.visible = visible;
  e.mesh = mesh;
  return e;
}

// MRIcron's binary palette: all reds, then greens, then blues; value v is (v, 255 - v, 7).
std::string binary_palette()
{
  // Three planes of 256 bytes make 768. A colour is spread over them: value 200 has its red at
  // 200, its green at 456 and its blue at 712.
  std::string p(mricron_palette_bytes, '\0');
  for (int v = 0; v < 256; ++v) {
    // Above 127 the cast may give a negative char, but the byte stored is the same, so the reader
    // must take it as unsigned to get 200 back.
    p[std::size_t(v)] = char(v);
    p[std::size_t(256 + v)] = char(255 - v);
    p[std::size_t(512 + v)] = char(7);
  }
  return p;
}

// The words of a line.
QStringList words_of(const std::string& line)
{
  // Skipping empty parts matters for padded columns: "   57    12" gives two words, with none for
  // the leading blanks.
  return QString::fromStdString(line).split(QRegularExpression("[ \t]+"), Qt::SkipEmptyParts);
}

// Drops empty lines and lines starting with '#'. The header of a CSV file has no '#', so it stays
// and counts as a line.
std::vector<std::string> data_lines(const std::string& text)
{
  std::vector<std::string> out;
  for (const QString& l : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
    if (!l.startsWith('#')) out.push_back(l.toStdString());
  return out;
}

}  // namespace

// Q_OBJECT and the private slots section are what let Qt Test find the cases, so a test moved out
// of that section would silently no longer run.
class test_label_table_formats : public QObject {
  Q_OBJECT

 private slots:
  // One fixture per layout, as the tool writes it, and one value checked in full.
  void reads_each_format_data()
  {
    // The values streamed into a row must match these columns in order and type. That is why the
    // fixtures are wrapped in std::string: Qt Test stores a bare literal as a QString, which does
    // not fit this column.
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<std::string>("file_name");
    QTest::addColumn<label_table_format>("format");
    QTest::addColumn<int>("value");
    QTest::addColumn<label_entry>("expected");
    // Row 0 counts here when the layout has one: the first fixture lists 0, 12 and 1024 and gives
    // 3.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("beyond");
    QTest::addColumn<QString>("background");  // row 0's name, as kept

    // An opacity of 0.5 is 127.5 of 255 and is rounded up to 128. VIS 1 and MSH 0 differ on
    // purpose, so that swapped flags would be noticed.
    QTest::newRow("ITK-SNAP, MSH 0, row 0, a 16-bit value")
        << std::string("################################################\n"
                       "# IDX   -R-  -G-  -B-  -A--  VIS MSH  LABEL\n"
                       "    0     0    0    0        0  0  0    \"Clear Label\"\n"
                       "   12   255    0  128      0.5  1  0    \"Thalamus\"\n"
                       " 1024    10   10   10        1  1  1    \"Beyond\"\n")
        << std::string("seg.label") << label_table_format::itksnap << 12
        << entry({255, 0, 128, 128}, "Thalamus", true, false) << 3 << 0 << "Clear Label";
    // The last column is the opacity as a byte and is taken over unchanged, 200 here.
    QTest::newRow("Slicer .ctbl")
        << std::string("# Color table file /tmp/Segmentation-label_ColorTable.ctbl\n"
                       "# 3 values\n"
                       "0 Background 0 0 0 0\n"
                       "1 connective_tissue 111 184 210 200\n"
                       "2 (none) 1 2 3 255\n")
        << std::string("Segmentation-label_ColorTable.ctbl") << label_table_format::slicer << 1
        << entry({111, 184, 210, 200}, "connective_tissue") << 3 << 0 << "Background";
    // Without a header these six columns look just like FreeSurfer's. The last column settles it:
    // 255 throughout is read as opaque, where a transparency of 255 would make every label
    // invisible.
    QTest::newRow("Slicer .txt without its header, all opaque")
        << std::string("1 artery 216 101 79 255\n2 bone 241 214 145 255\n") << std::string("colours.txt")
        << label_table_format::slicer << 2 << entry({241, 214, 145, 255}, "bone") << 2 << 0 << "Clear Label";
    // FreeSurfer's last column is a transparency, so 40 becomes the opacity 255 - 40 = 215. The
    // value 14175 fits in 16 bits and counts as an ordinary row.
    QTest::newRow("FreeSurferColorLUT.txt")
        << std::string("#$Id: FreeSurferColorLUT.txt,v 1.105 2015/07/29 $\n"
                       "\n"
                       "#No. Label Name:                            R   G   B   A\n"
                       "\n"
                       "0   Unknown                                 0   0   0   0\n"
                       "2   Left-Cerebral-White-Matter              245 245 245 0\n"
                       "17  Left-Hippocampus                        220 216 20  40\n"
                       "1000    ctx-lh-unknown                      25  5   25  0\n"
                       "14175   wm_rh_S_suborbital                  21  20  200 0\n")
        << std::string("FreeSurferColorLUT.txt") << label_table_format::freesurfer << 17
        << entry({220, 216, 20, 215}, "Left-Hippocampus") << 5 << 0 << "Unknown";
    // The counterpart of the headerless Slicer fixture: the same six columns, but 0 throughout
    // means transparency and gives the opacity 255.
    QTest::newRow("FreeSurfer, unmarked, transparency 0")
        << std::string("10 Left-Thalamus 0 118 14 0\n49 Right-Thalamus 0 118 14 0\n") << std::string("aseg.txt")
        << label_table_format::freesurfer << 49 << entry({0, 118, 14, 255}, "Right-Thalamus") << 2 << 0
        << "Clear Label";
    // Columns are found by their header names and the unknown ones are ignored. The comma inside
    // the quotes does not split the name, the values need not ascend, and a missing Color_A means
    // opaque.
    QTest::newRow("Slicer CSV, terminology columns, quoted names, no alpha")
        << std::string("LabelValue,Name,Color_R,Color_G,Color_B,Category,Type\r\n"
                       "1,\"Cortex, left\",10,20,30,\"SCT^123^Tissue\",x\r\n"
                       "300,far,1,2,3,,\r\n"
                       "5,plain,40,50,60,,\r\n")
        << std::string("atlas.csv") << label_table_format::slicer_csv << 1 << entry({10, 20, 30, 255}, "Cortex, left")
        << 3 << 0 << "Clear Label";
    // The fractions have to be rounded, not cut: 0.62745 * 255 is 159.99975 and must give 160, and
    // 0.17647 * 255 is 44.99985 and must give 45.
    QTest::newRow("FSLeyes .lut, names with blanks")
        << std::string("1  0.00000 0.93333 0.00000 Frontal Pole\n"
                       "2  0.62745 0.32157 0.17647 Insular Cortex\n")
        << std::string("harvard-oxford-cortical.lut") << label_table_format::fsl << 2
        << entry({160, 82, 45, 255}, "Insular Cortex") << 2 << 0 << "Clear Label";
    // Guards the choice of layout: a CSV header counts only as a line of its own, not as words
    // found somewhere in the text.
    QTest::newRow("FSL, a name that reads as a CSV header")
        << std::string("3 1.00000 0.00000 0.00000 LabelValue,Name,Color_R\n") << std::string("x.lut")
        << label_table_format::fsl << 3 << entry({255, 0, 0, 255}, "LabelValue,Name,Color_R") << 1 << 0 << "Clear Label";
    // The same words at the start of a file get it refused, see bad_input_data. Inside a name they
    // are plain text, and the '#' starts no comment there.
    QTest::newRow("FSL, a name holding Slicer's comment words")
        << std::string("4 0.00000 0.00000 1.00000 # Color procedural file\n") << std::string("x.lut")
        << label_table_format::fsl << 4 << entry({0, 0, 255, 255}, "# Color procedural file") << 1 << 0 << "Clear Label";
    // A palette's row for 0 is neither counted nor kept as the background, hence 2 rows from three
    // lines. A palette has no names, so the entry's name is empty.
    QTest::newRow("MRIcron text palette")
        << std::string("* s=byte\tindex\tred\tgreen\tblue\r\n"
                       "S\t0\t0\t0\t0\r\n"
                       "S\t1\t250\t0\t255\r\n"
                       "S\t2\t245\t0\t255\r\n")
        << std::string("overlay_classic.lut") << label_table_format::mricron_palette << 1
        << entry({250, 0, 255, 255}, "") << 2 << 0 << "Clear Label";
    // Value 200 is (200, 255 - 200, 7) = (200, 55, 7). Index 0 is left out, so 256 colours give
    // 255 rows.
    QTest::newRow("MRIcron binary palette")
        << binary_palette() << std::string("aal.nii.lut") << label_table_format::mricron_palette << 200
        << entry({200, 55, 7, 255}, "") << 255 << 0 << "Clear Label";
    // The number after the name is dropped, not joined to it. Names files hold no colours, so the
    // entry keeps the built-in one.
    QTest::newRow("MRIcron names, AAL's codes after them, CRLF")
        << std::string("1 Precentral_L 2001\r\n2 Precentral_R 2002\r\n116 Vermis_10 9170\r\n\r\n")
        << std::string("aal.nii.txt") << label_table_format::mricron_names << 116
        << entry(builtin_label_colour(116), "Vermis_10") << 3 << 0 << "Clear Label";
    // Unlike a palette, a names file does have its row 0 counted, and its name goes to the
    // background.
    QTest::newRow("MRIcron names, tabs, row 0")
        << std::string("0\tUnclassified\n1\tMiddle_cerebellar_peduncle\n")
        << std::string("JHU-WhiteMatter-labels-1mm.nii.txt") << label_table_format::mricron_names << 1
        << entry(builtin_label_colour(1), "Middle_cerebellar_peduncle") << 2 << 0 << "Unclassified";
  }
  void reads_each_format()
  {
    QFETCH(std::string, bytes);
    QFETCH(std::string, file_name);
    QFETCH(label_table_format, format);
    QFETCH(int, value);
    QFETCH(label_entry, expected);
    QFETCH(int, rows);
    QFETCH(int, beyond);
    QFETCH(QString, background);
    const label_table_file_read r = read_label_table_file(bytes, file_name);
    // Checked first, so that a reading failure is reported with its message and not as a puzzling
    // difference in an entry further down.
    QVERIFY2(r.errors.empty() && r.refusal.empty(), qPrintable(errors_text(r)));
    QCOMPARE(int(r.format), int(format));
    // The cast loses nothing, as the values picked in the fixtures stay below 256.
    QCOMPARE(r.table.entry(byte(value)), expected);
    QCOMPARE(int(r.rows), rows);
    QCOMPARE(int(r.beyond), beyond);
    QCOMPARE(QString::fromStdString(r.table.background().name), background);
    // 0 is no label whatever its row says.
    QCOMPARE(r.table.colour(0), (label_rgba{0, 0, 0, 0}));
  }

  // MRIcron's pair: the names file's values take the palette's colours, the others keep theirs.
  void the_mricron_pair()
  {
    const label_table palette = read_label_table_file(binary_palette(), "aal.nii.lut").table;
    // Not const, because colour_from_palette changes this table in place.
    label_table_file_read names = read_label_table_file("1 Precentral_L 2001\n57 Postcentral_L 6201\n", "aal.nii.txt");
    colour_from_palette(names.table, palette);
    // Palette colour of 57: (57, 255 - 57, 7) = (57, 198, 7).
    QCOMPARE(names.table.entry(57), entry({57, 198, 7, 255}, "Postcentral_L"));
    // The palette has a colour for 58 too, but only values with a name take one. Otherwise a
    // single palette would turn all 255 values into described labels.
    QVERIFY(names.table.is_builtin(58));
  }

  // Each written table read back as the format it was written in, keeping what that format
  // holds, in the columns its tool reads.
  void round_trips_data()
  {
    QTest::addColumn<label_table_format>("format");
    QTest::addColumn<std::string>("file_name");
    QTest::newRow("ITK-SNAP") << label_table_format::itksnap << std::string("a_label_descriptions.txt");
    QTest::newRow("Slicer") << label_table_format::slicer << std::string("a.ctbl");
    QTest::newRow("Slicer CSV") << label_table_format::slicer_csv << std::string("a.csv");
    QTest::newRow("FreeSurfer") << label_table_format::freesurfer << std::string("aLUT.txt");
    QTest::newRow("FSL") << label_table_format::fsl << std::string("a.lut");
  }
  void round_trips()
  {
    QFETCH(label_table_format, format);
    QFETCH(std::string, file_name);
    label_table t;
    // Row 0 is set apart from the labels, through set_background. Its name has no blank, so it
    // comes back unchanged even from layouts that replace blanks.
    t.set_background(entry({1, 2, 3, 0}, "Outside", false, false));
    t.set_entry(1, entry({0, 255, 0, 255}, "Left hippocampus"));
    t.set_entry(2, entry({255, 0, 0, 255}, ""));  // as built in but listed: written all the same
    // 128 shows how each layout writes opacity: 0.502 as a fraction, 128 as a byte, 127 as a
    // transparency. A label with both flags off shows which layouts keep them.
    t.set_entry(57, entry({12, 34, 56, 128}, "Postcentral_L", false, false));
    // The comma forces the CSV writer to quote the name, and the two-byte character checks that
    // UTF-8 passes through.
    t.set_entry(255, entry({1, 2, 3, 255}, "Gr\xC3\xBCn, 'quoted'"));
    // Label 9 was never set. Listing it here still gives it a row, with its built-in colour and an
    // empty name, so the written labels are 1, 2, 9, 57 and 255.
    const std::string text = label_table_file_text(t, format, {9}, file_name);
    const label_table_file_read back = read_label_table_file(text, file_name);
    QVERIFY2(back.errors.empty() && back.refusal.empty(), qPrintable(errors_text(back) + "\n" + QString::fromStdString(text)));
    QCOMPARE(int(back.format), int(format));
    // What each layout can hold. A new layout in round_trips_data needs its place in these four
    // lines and in the switch below, whose default branch expects FSL's columns.
    const bool keeps_alpha = format != label_table_format::fsl;
    const bool keeps_flags = format == label_table_format::itksnap;
    // These two layouts separate their columns by blanks, so a blank within a name would shift the
    // colours. The writer puts '_' there, and the name comes back with it.
    const bool keeps_blanks = format != label_table_format::slicer && format != label_table_format::freesurfer;
    const bool keeps_row_0 = format != label_table_format::fsl && format != label_table_format::slicer_csv;
    for (int v : {1, 2, 9, 57, 255}) {
      label_entry want = t.entry(byte(v));
      // What a layout cannot hold comes back as its default: opaque, visible and in the mesh.
      if (!keeps_alpha) want.colour.a = 255;
      if (!keeps_flags) want.visible = want.mesh = true;
      if (!keeps_blanks) std::replace(want.name.begin(), want.name.end(), ' ', '_');
      QCOMPARE(back.table.entry(byte(v)), want);
    }
    // Counts the labels without row 0, so it is the same for layouts that write that row and those
    // that do not.
    QCOMPARE(int(back.described), 5);
    if (keeps_row_0) {
      label_entry want = t.background();
      // Without flag columns the background comes back hidden, while the labels come back visible.
      if (!keeps_flags) want.visible = want.mesh = false;
      QCOMPARE(back.table.background(), want);
    }

    // The columns each tool reads.
    const std::vector<std::string> rows = data_lines(text);
    switch (format) {
      case label_table_format::itksnap: {
        // IDX R G B A VIS MSH "LABEL", row 0 first, every row: ITK-SNAP reads seven numbers.
        QVERIFY(text.find("\n# IDX   -R-  -G-  -B-  -A--  VIS MSH  LABEL\n") != std::string::npos);
        // Five labels and row 0.
        QCOMPARE(int(rows.size()), 6);
        QCOMPARE(QString::fromStdString(rows[0]), QString("    0     1    2    3        0  0  0    \"Outside\""));
        for (const std::string& row : rows) {
          // Cut before the first quote, so that blanks within a name do not add to the seven
          // columns.
          const QString before = QString::fromStdString(row.substr(0, row.find('"')));
          const QStringList w = words_of(before.toStdString());
          QCOMPARE(w.size(), 7);
          for (const QString& n : w) {
            bool ok = false;
            n.toDouble(&ok);
            QVERIFY2(ok, qPrintable(n));
          }
          // The closing quote must be the last character, with no trailing blank after it.
          QVERIFY(row.back() == '"');
        }
        // 128 / 255 = 0.50196, written with three decimals as 0.502.
        QVERIFY(text.find("   57    12   34   56    0.502  0  0    \"Postcentral_L\"\n") != std::string::npos);
        break;
      }
      case label_table_format::slicer:
        // The header carries the file's name and the number of rows, row 0 included. Searching
        // backwards from position 0 can match only at the very start of the text.
        QVERIFY(text.rfind("# Color table file a.ctbl\n# 6 values\n", 0) == 0);
        // Six words hold only because blanks became '_' and an empty name is written as "(none)".
        // Without that word label 2 would be one column short.
        for (const std::string& row : rows) QCOMPARE(words_of(row).size(), 6);
        QVERIFY(text.find("\n2 (none) 255 0 0 255\n") != std::string::npos);
        QVERIFY(text.find("\n57 Postcentral_L 12 34 56 128\n") != std::string::npos);
        break;
      case label_table_format::slicer_csv:
        QVERIFY(text.rfind("LabelValue,Name,Color_R,Color_G,Color_B,Color_A\n", 0) == 0);
        // The line breaks on both sides make this match the whole row and not a part of it. Single
        // quotes are left as they are.
        QVERIFY(text.find("\n255,\"Gr\xC3\xBCn, 'quoted'\",1,2,3,255\n") != std::string::npos);
        QCOMPARE(int(rows.size()), 6);  // header, no row for 0
        break;
      case label_table_format::freesurfer:
        // value name R G B, then the transparency.
        for (const std::string& row : rows) QCOMPARE(words_of(row).size(), 6);
        // Index 4 because the rows ascend as 0, 1, 2, 9, 57. The opacity 128 is written as 255 -
        // 128 = 127. Joining the words again makes the check independent of the column padding.
        QCOMPARE(words_of(rows[4]).join(' '), QString("57 Postcentral_L 12 34 56 127"));
        break;
      // Reached only by FSL, the one layout of round_trips_data without a case of its own.
      default:
        // value R G B name, ascending, R G B from 0 to 1.
        QCOMPARE(int(rows.size()), 5);
        QCOMPARE(QString::fromStdString(rows[0]), QString("1 0.00000 1.00000 0.00000 Left hippocampus"));
        // The empty name needs its "(none)" here too, since the reader takes an FSL row without a
        // name for a bad one.
        QCOMPARE(QString::fromStdString(rows[1]), QString("2 1.00000 0.00000 0.00000 (none)"));
        break;
    }
  }

  // Goes by the extension alone, in any case of letters. It can differ from what the reader finds
  // in the content: above, a .lut is also read as an MRIcron palette and a .txt as four different
  // layouts.
  void the_format_of_a_name()
  {
    QCOMPARE(int(label_table_format_for_name("x.CTBL")), int(label_table_format::slicer));
    QCOMPARE(int(label_table_format_for_name("x.csv")), int(label_table_format::slicer_csv));
    QCOMPARE(int(label_table_format_for_name("x.lut")), int(label_table_format::fsl));
    QCOMPARE(int(label_table_format_for_name("x.txt")), int(label_table_format::itksnap));
    QCOMPARE(int(label_table_format_for_name("x.label")), int(label_table_format::itksnap));
  }

  void companion_paths()
  {
    // MRIcron's files replace only the .gz and keep .nii, while the other candidates drop the
    // whole .nii.gz.
    companion_tables c = companion_table_paths("/data/aal.nii.gz");
    QCOMPARE(QString::fromStdString(c.mricron_palette), QString("/data/aal.nii.lut"));
    QCOMPARE(QString::fromStdString(c.mricron_names), QString("/data/aal.nii.txt"));
    QCOMPARE(QString::fromStdString(c.others.front()), QString("/data/aal.label"));
    QCOMPARE(int(c.others.size()), 5);
    // Without .nii in the name there is no palette path. The dot in the directory must not pass
    // for an extension, or the path would be cut to "/data".
    c = companion_table_paths("/data.d/seg");
    QVERIFY(c.mricron_palette.empty());
    QCOMPARE(QString::fromStdString(c.others[1]), QString("/data.d/seg.txt"));
  }

  // Bad rows are named with their line and skipped, the good ones read; a file that is no table
  // changes nothing, with the reason.
  void bad_input_data()
  {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<std::string>("file_name");
    QTest::addColumn<int>("line");  // of the one bad row; 0: the whole file is refused
    QTest::addColumn<QString>("message");
    const std::string good_slicer = "# Color table file x\n1 a 1 2 3 255\n";
    QTest::newRow("Slicer, a word missing") << good_slicer + "2 b 1 2 3\n" << std::string("x.ctbl") << 3
                                            << "expected: value name R G B A (5 words, not 6";
    QTest::newRow("Slicer, R past 255") << good_slicer + "2 b 256 2 3 255\n" << std::string("x.ctbl") << 3
                                        << "R \"256\" is not a whole number from 0 to 255";
    QTest::newRow("Slicer, A past 255") << good_slicer + "2 b 1 2 3 300\n" << std::string("x.ctbl") << 3
                                        << "A \"300\" is not a whole number from 0 to 255";
    // Past 65535 a value is a row error with its line, not a row that is left out quietly.
    QTest::newRow("Slicer, value past 16 bits") << good_slicer + "70000 b 1 2 3 255\n" << std::string("x.ctbl")
                                                << 3 << "\"70000\" is no label value";
    QTest::newRow("Slicer, negative value") << good_slicer + "-2 b 1 2 3 255\n" << std::string("x.ctbl") << 3
                                            << "\"-2\" is no label value";
    // The first row wins, and the message names its line so that both can be found.
    QTest::newRow("Slicer, a value twice") << good_slicer + "1 b 1 2 3 255\n" << std::string("x.ctbl") << 3
                                           << "label 1 is described already on line 2";
    // The bad row comes before the good one here, so reading has to go on after an error. The
    // blank after \x01 ends the escape, which would otherwise take in any hex digits that follow.
    QTest::newRow("FreeSurfer, a control character")
        << std::string("#No. Label Name: R G B A\n1 a\x01 1 2 3 0\n2 b 1 2 3 0\n") << std::string("LUT.txt") << 2
        << "control characters";
    QTest::newRow("FSL, R above 1") << std::string("1 0.5 0.5 0.5 a\n2 1.5 0 0 b\n") << std::string("x.lut") << 2
                                    << "R \"1.5\" is not a number from 0 to 1";
    QTest::newRow("FSL, no name") << std::string("1 0.5 0.5 0.5 a\n2 1 0 0\n") << std::string("x.lut") << 2
                                  << "expected: value R G B name";
    QTest::newRow("CSV, Color_A past 255") << std::string("LabelValue,Name,Color_R,Color_G,Color_B,Color_A\n"
                                                          "1,a,1,2,3,4\n2,b,1,2,3,300\n")
                                           << std::string("x.csv") << 3 << "Color_A \"300\"";
    QTest::newRow("CSV, too few fields") << std::string("LabelValue,Name,Color_R,Color_G,Color_B\n1,a,1,2,3\n2,b,1\n")
                                         << std::string("x.csv") << 3 << "3 fields, not the header's 5";
    // The open quote ends with its line and does not swallow the rest of the file, so the error
    // keeps its line number.
    QTest::newRow("CSV, open quote") << std::string("LabelValue,Name,Color_R,Color_G,Color_B\n1,a,1,2,3\n2,\"b,1,2,3\n")
                                     << std::string("x.csv") << 3 << "no closing double quote";
    QTest::newRow("CSV, no colour columns") << std::string("LabelValue,Name\n1,a\n") << std::string("x.csv") << 0
                                            << "no LabelValue, Color_R, Color_G and Color_B columns";
    QTest::newRow("palette row past 255") << std::string("S 1 1 2 3\nS 2 1 2 256\n") << std::string("x.lut") << 2
                                          << "B \"256\"";
    // The length is given because the text holds a zero byte. Without it the string would end
    // there with 2 bytes and the message would name another size.
    QTest::newRow("binary of another size") << std::string("\x01\x02\0\x03", 4) << std::string("x.lut") << 0
                                            << "not a text file (a binary palette has 768 bytes, this one 4)";
    QTest::newRow("VEST colour map") << std::string("%!VEST-LUT\n%%BeginInstance\n<<\n") << std::string("x.lut") << 0
                                     << "an FSLView colour map";
    QTest::newRow("Slicer procedural") << std::string("# Color procedural file /x.txt\n# 2 points\n0 0 0 0\n255 1 1 1\n")
                                       << std::string("x.txt") << 0 << "a 3D Slicer colour map for a range of values";
    QTest::newRow("no layout") << std::string("hello world\nthis is prose\n") << std::string("notes.txt") << 0
                               << "no row of a label table read here";
    // The .ctbl extension alone does not make a table: with no row at all the file is refused.
    QTest::newRow("comments only") << std::string("# nothing\n\n") << std::string("x.ctbl") << 0
                                   << "no label descriptions in it";
  }
  void bad_input()
  {
    QFETCH(std::string, bytes);
    QFETCH(std::string, file_name);
    QFETCH(int, line);
    QFETCH(QString, message);
    const label_table_file_read r = read_label_table_file(bytes, file_name);
    // A refused file must leave the table equal to a new one. The early return keeps these cases
    // away from the checks below, which expect one row error.
    if (line == 0) {
      QVERIFY2(QString::fromStdString(r.refusal).startsWith(message), r.refusal.c_str());
      QCOMPARE(int(r.rows), 0);
      QVERIFY(r.table == label_table());
      return;
    }
    QVERIFY2(r.refusal.empty(), r.refusal.c_str());
    // Must come before errors[0]: a failed QCOMPARE leaves the function, so an empty list is never
    // indexed.
    QCOMPARE(int(r.errors.size()), 1);
    QCOMPARE(int(r.errors[0].line), line);
    QVERIFY2(QString::fromStdString(r.errors[0].message).contains(message), r.errors[0].message.c_str());
    // The fixtures with a bad row hold exactly one good label, which must still be read.
    QCOMPARE(int(r.described), 1);
  }

  // The longest names every format holds are read; a longer one is a bad row, in every layout.
  void names_past_the_limit()
  {
    const std::string longest(max_label_name_bytes, 'n');
    // '@' marks where the name goes and occurs once in each fixture. It is in the second row, so a
    // good row comes before it and the layout can still be recognised.
    for (const auto& [fixture, file] : std::vector<std::pair<std::string, std::string>>{
             {"1 a 1 2 3 255\n2 @ 1 2 3 255\n", "x.ctbl"},
             {"1 0 0 0 a\n2 0 0 0 @\n", "x.lut"},
             {"1 a\n2 @\n", "x.nii.txt"},
             {"LabelValue,Name,Color_R,Color_G,Color_B\n1,a,1,2,3\n2,@,1,2,3\n", "x.csv"}}) {
      const std::string at = fixture.substr(0, fixture.find('@'));
      const std::string after = fixture.substr(fixture.find('@') + 1);
      // Exactly at the limit, 4096 bytes, the name must come back whole, not shortened.
      const label_table_file_read ok = read_label_table_file(at + longest + after, file);
      QVERIFY2(ok.errors.empty(), qPrintable(errors_text(ok)));
      QCOMPARE(ok.table.name(2), longest);
      // One byte more, 4097, makes the row an error. The reader does not cut the name to fit, as
      // set_entry does.
      const label_table_file_read bad = read_label_table_file(at + longest + "n" + after, file);
      QCOMPARE(int(bad.errors.size()), 1);
      QVERIFY2(bad.errors[0].message.find("longer than 4096 bytes") != std::string::npos, bad.errors[0].message.c_str());
    }
  }
};

// The .moc include has to come after the class, as the code Qt generates for Q_OBJECT needs its
// full definition and the class is in no header.
WELK_TEST_CLASS(test_label_table_formats)
#include "test_label_table_formats.moc"
