#pragma once

// The navigation bar: a row of picture buttons drawn into a memory image. Paint events only copy from that image;
// pointer moves redraw at most the two buttons whose look changed, and the whole image is rebuilt only when dirty.

#include "navbar/nav_item.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPainterPath;

namespace quillop::navbar {

class NavBar : public QWidget {
    Q_OBJECT
public:
    explicit NavBar(QWidget* parent = nullptr);
    ~NavBar() override;

    // A new, unattached-to-screen bar with this one's settings, buttons and selection; it rebuilds its image.
    virtual std::unique_ptr<NavBar> Clone(QWidget* parent = nullptr) const;
    virtual bool HandleMessage(QEvent* event);
    virtual void SetClickHandler(std::function<void(int)> handler);
    virtual void Invalidate();
    // Takes the bar's height from this widget and its width from the parent's, after a Reset.
    virtual void Attach(int itemWidth, int itemHeight, QColor textColour, QColor backgroundColour, bool overlay = true,
                        int overlayMode = 0, bool radioMode = false);
    void Attach(int itemWidth, int itemHeight, QColor backgroundColour) {
        Attach(itemWidth, itemHeight, Qt::black, backgroundColour);
    }
    virtual void RepaintParent();
    virtual void AddItem(const NavItem& item);
    virtual void AddSeparator(int afterItem);
    // Without fullRepaint, the button's background is renewed first and its rectangle copied to the screen after;
    // `painter` is then not used.
    virtual void DrawItem(int n, QPainter* painter, bool fullRepaint, bool hover, bool pressed);
    virtual void DrawBackground(QPainter& painter);
    virtual void DrawBackgroundPart(QPainter& painter, const QRectF& rect);
    virtual void SetBackgroundBrushes();
    virtual void MouseMove(double x, double y);
    virtual void Click(double x);
    // A negative width or height keeps the stored bar size.
    virtual void Move(int x, int y, int width = -1, int height = -1);
    virtual void HoverChanged(int hovered);
    virtual void AddTopRoundedRect(QPainterPath& path, int x, int y, int w, int h, int r);
    virtual void DrawItemNormal(int n);
    virtual void CopyToWindow(const QRect& rect);
    virtual bool SelectItem(int n, bool selected);
    virtual bool IsSelected(int n) const;
    virtual void RepaintAll();
    virtual void Reset();

    int itemCount() const { return static_cast<int>(items_.size()); }
    const NavItem& item(int n) const { return items_[static_cast<std::size_t>(n - 1)]; }
    QRectF itemRectangle(int n) const { return rects_[static_cast<std::size_t>(n - 1)]; }
    int hitTest(double x) const;
    int hovered() const { return hovered_; }
    int lastHoverDrawn() const { return lastHoverDrawn_; }
    int selectedItem() const { return selectedItem_; }
    bool radioMode() const { return radioMode_; }
    bool isDirty() const { return dirty_; }
    QSize barSize() const { return QSize(barWidth_, barHeight_); }
    QPoint position() const { return position_; }
    const QImage& memoryImage() const { return image_; }

    QSize sizeHint() const override { return barSize(); }

protected:
    bool event(QEvent* event) override;

private:
    void paintFromImage(const QRegion& region);
    void pointerLeft();
    bool showTip(const QPoint& position, const QPoint& globalPosition);
    int allButtonsWidth() const;

    int itemWidth_ = 0;
    int itemHeight_ = 0;
    QPoint position_;
    int barWidth_ = 0;
    int barHeight_ = 0;
    QColor textColour_;
    QColor backgroundColour_;
    bool overlay_ = false;
    int overlayMode_ = 0;
    bool radioMode_ = false;
    std::vector<NavItem> items_;
    std::vector<QRectF> rects_;
    std::vector<int> separators_;
    int hovered_ = 0;
    int lastHoverDrawn_ = 0;
    int selectedItem_ = 0;
    std::function<void(int)> clickHandler_;
    bool dirty_ = true;
    QImage image_;
    QBrush backgroundBrush_;
    QBrush overlayBrush_;
    // Set while a paint event runs: copies then go straight to the screen instead of asking for a paint.
    QPainter* windowPainter_ = nullptr;
};

} // namespace quillop::navbar
