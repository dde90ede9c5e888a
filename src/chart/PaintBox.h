#pragma once

// A widget the chart draws on. It owns the backing image (widget size,
// Format_RGB32) and a canvas over it. The picture is redrawn through OnPaint
// only when it is invalid (after a resize or Invalidate); a plain expose
// copies the image to the screen 1:1, so marks drawn straight onto the canvas
// between redraws (such as XOR hover marks) stay until the next redraw.
// Mouse moves (with or without a button down), presses and releases are
// passed on in image pixels; after each of them the widget repaints the part
// of the image drawn on since the last repaint, so that whatever a handler
// drew shows at once.

#include "platform/QtCanvas.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class PaintBox : public QWidget
{
    Q_OBJECT

public:
    explicit PaintBox(QWidget *parent = nullptr);
    ~PaintBox() override;

    platform::QtCanvas &Canvas() { return *v_canvas; }
    const QImage &Image() const { return v_image; }

    // Background the image is cleared to before OnPaint.
    platform::TColor Color() const { return v_color; }
    void SetColor(platform::TColor color);

    // Marks the picture for a redraw through OnPaint at the next paint.
    void Invalidate();
    // Clears the image and runs OnPaint now, then repaints the widget.
    void Redraw();
    // True until the next redraw after a resize or Invalidate.
    bool IsInvalid() const { return v_invalid; }

    std::function<void(platform::TCanvas &canvas)> OnPaint;
    std::function<void(int X, int Y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, int X, int Y)> OnMouseDown;
    std::function<void(Qt::MouseButton button, int X, int Y)> OnMouseUp;
    // After the image has taken the new size (already invalid).
    std::function<void(int Width, int Height)> OnResize;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void RedrawImage();
    void ShowDrawn();

    QImage v_image;
    std::unique_ptr<platform::QtCanvas> v_canvas;
    platform::TColor v_color = platform::clBtnFace;
    bool v_invalid = true;
};
