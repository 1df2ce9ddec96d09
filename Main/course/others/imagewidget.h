#pragma once
// A course picture (cover or advert): shows it, lets the user choose a new one,
// fetches a stored one into the picture cache, and uploads a chosen one.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include "course/data/itemdata.h"

class DownLoadImg;

class ImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageWidget(QWidget* parent = nullptr);

    // `type` is 3 (cover) or 4 (advert).
    void set_course(tree::ItemData* course, int type);
    // The record for the chosen picture, or null when none was chosen.
    tree::ItemData* selected_record();
    // Uploads and registers the chosen picture, if any; 0 seconds is stored as −1.
    void upload_selected(int duration);

    QString current_path() const { return m_path; }
    bool has_picture() const { return !m_image.isNull(); }
    // Takes `path` as if the user had chosen it; false (with the box shown) when
    // it is over the type's size limit.
    bool choose_file(const QString& path);
    // The largest picture of each type, in bytes.
    static qint64 size_limit(int type);

public slots:
    void slot_selectFiles();
    void slot_update(tree::ItemData* item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void load_picture();
    tree::ItemData* make_image_record(const QString& path);

    tree::ItemData* m_course = nullptr;
    int image_type = tree::kCoverPicture;
    QString m_path;
    QImage m_image;
    QImage default_image;
    QImage add_image;
    QImage add_hover_image;
    bool hovered = false;
    bool pressed = false;
    QPointer<DownLoadImg> download;
};
