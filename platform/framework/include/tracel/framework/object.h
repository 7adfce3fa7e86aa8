// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time class information with dynamic creation: the root of every
// framework class.
#pragma once

#include <tracel/framework/cstring.h>

// Lets code identify and create framework objects by class at run time, without C++ RTTI. Each
// class that uses the macros owns one static CRuntimeClass record, which points to its base's
// record and so forms a chain towards CObject. The virtual GetRuntimeClass returns the record of
// the object's real class. The DECLARE macro in a class needs the matching IMPLEMENT macro in
// exactly one source file.
class CObject;
class CArchive;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();  // null when not dynamically creatable
    const CRuntimeClass* m_pBaseClass;

    // A new object of this class, or null when the class cannot be created.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
  public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);
    BOOL IsKindOf(const CRuntimeClass* cls) const;
    static const CRuntimeClass classCObject;

  protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Pastes the name into the member name: RUNTIME_CLASS(CView) gives &CView::classCView, so the
// argument must be a plain, unqualified class name.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access at public, so members written after the macro are public until another
// specifier follows.
#define DECLARE_DYNAMIC(class_name)               \
  public:                                         \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

// The record holds only constants and addresses, so it is initialized before any dynamic
// initializer runs, whatever the source file order.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    const CRuntimeClass class_name::class##class_name = {#class_name,                              \
                                                         static_cast<int>(sizeof(class_name)),     \
                                                         nullptr, RUNTIME_CLASS(base_class_name)}; \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                     \
        return RUNTIME_CLASS(class_name);                                                          \
    }

// Needs a concrete class with a default constructor; the caller owns the object that CreateObject
// returns.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                              \
    CObject* class_name::CreateObject() {                                             \
        return new class_name;                                                        \
    }                                                                                 \
    const CRuntimeClass class_name::class##class_name = {                             \
        #class_name, static_cast<int>(sizeof(class_name)), &class_name::CreateObject, \
        RUNTIME_CLASS(base_class_name)};                                              \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                        \
        return RUNTIME_CLASS(class_name);                                             \
    }
