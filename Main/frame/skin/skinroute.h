#pragma once
#include <QObject>
#include <QPoint>

namespace uto {

// Carries the main frame's requests (more menu, login, forced re-login) to the controller.
class SkinRoute : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void sg_more(QPoint pos);
    void sg_login(bool auto_login);
    void sg_relogin();
};

}  // namespace uto
