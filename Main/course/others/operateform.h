#pragma once
// The operation buttons of a video row: "更多" opens a small popup (preview,
// order, rename, move, delete) in a section's list; "移除" removes the row from a
// work list.
#include <QWidget>

namespace Ui {
class OperateForm;
}
class QTableWidgetItem;

class OperateForm : public QWidget {
    Q_OBJECT
public:
    explicit OperateForm(QTableWidgetItem* item, QWidget* parent = nullptr);
    ~OperateForm() override;
    Ui::OperateForm* form() const { return ui; }
    QWidget* popup() const;

signals:
    void sg_preview(QTableWidgetItem* item);
    void sg_delete(QTableWidgetItem* item);
    void sg_move(QTableWidgetItem* item);
    void sg_order(QTableWidgetItem* item);
    void sg_rename(QTableWidgetItem* item);

public slots:
    void on_toolButton_more_clicked();
    void on_toolButton_remove_clicked();
    void on_tb_preview_clicked();
    void on_tb_order_clicked();
    void on_tb_rename_clicked();
    void on_tb_move_clicked();
    void on_tb_delete_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void confirm_delete();

    Ui::OperateForm* ui;
    QTableWidgetItem* m_item;
};
