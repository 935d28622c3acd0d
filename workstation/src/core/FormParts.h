// Small builders of the forms' controls: each control made with its parent, its name (the objectName
// the tests and the help look it up by) and, where given, its caption and place.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QRect>
#include <QWidget>

template <typename T>
T* Make(QWidget* parent, const char* name) {
  T* w = new T(parent);
  w->setObjectName(name);
  return w;
}

inline QGroupBox* Group(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* g = new QGroupBox(caption, parent);
  g->setObjectName(name);
  g->setGeometry(geometry);
  return g;
}

inline QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  return b;
}
