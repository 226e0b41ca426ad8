#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

namespace tovra::launcher::view {

// A word-wrapped, selectable text of the detail pane. A selectable label finds
// its hints on the document it draws, laying it out again at the width it had
// after every measure (nine or more layouts for a new text), and its height
// for a width as often as the layouts ask. This one measures a copy of that
// document set up as the label sets up its own, once per measure, and keeps
// what it found for the text, font and margins: the same sizes, fewer layouts.
// A label set up otherwise (a margin, an indent, a frame, no word wrap, not
// selectable) is measured by QLabel itself.
class PaneLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int w) const override;

    // Sets a label's text (any QLabel). A selectable label fills its own
    // document with a new text when it is next drawn, and lays it out four
    // times there: with the text, its options, its frame and at last at the
    // width it is drawn at. Its document is left without a page size until
    // then, so that only the last of those lays it out.
    static void set_text(QLabel& label, const QString& text);
    // As for a new text, for a label made or given a new text, font or
    // options since it was last drawn (one drawn as it is would be left
    // without a layout).
    static void lay_out_when_drawn(QLabel& label);

protected:
    void changeEvent(QEvent* e) override;

private:
    bool measured_here() const;
    bool same_setup() const;  // the kept sizes are for the label as it is
    bool is_rich() const;
    QSize size_for_width(int w, qreal* widest = nullptr) const;

    static constexpr size_t kKept = 4;
    mutable std::vector<std::pair<int, int>> heights_;  // width, height
    mutable QSize hint_{-1, -1}, min_hint_{-1, -1};
    // From this width on (-1: not known), the height is the one without bounds.
    mutable int unbounded_from_ = -1, unbounded_height_ = -1;
    mutable QString for_text_;
    mutable QFont for_font_;
    mutable QMargins for_margins_;
    mutable QSize for_minimum_;
};

}  // namespace tovra::launcher::view
