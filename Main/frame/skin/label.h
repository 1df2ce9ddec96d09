#pragma once
// A label that can be clicked like a link button.
#include <QLabel>

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);

signals:
    void sg_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
