#pragma once
// The video list of a course page. For now it shows its empty page; the list
// of videos with their encryption and upload arrives with the video road.
#include <QWidget>

class CourseDetailForm;
class QLabel;

class VideosWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideosWidget(QWidget* parent = nullptr);
    void set_detail(CourseDetailForm* detail) { m_detail = detail; }
    QString shown_uuid() const { return m_uuid; }

public slots:
    void slot_showPage(QString uuid, QString name);

private:
    CourseDetailForm* m_detail = nullptr;
    QString m_uuid;
    QLabel* empty_label;
};
