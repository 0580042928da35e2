//===- persistence/xmldoc.h - XML object documents -*- C++ -*-===//
//
// Objects travel inside containers as XML object documents: the published properties of an
// object by name, owned objects nested, the items of collections and object lists listed.
//
//   <?xml version="1.0" encoding="UTF-8"?>CR LF
//   <objects><o name=""><p name="ObjClassName">TXLgProject</p><o name="Obj"><p name="Name">
//   English</p>...</o></o></objects>                      (all on one line)
//
//   "o"  an object (name = the property it hangs under; the wrapper's own "o" has the wrapper's
//        name); children: "p"/"o" per written property, then "i" per item.
//   "p"  a property: integers and int64 in decimal, enumerations by value name, floats with "."
//        whatever the locale, strings as text, sets as "[a,b]", string lists as their text
//        (lines joined by CR LF), binary blocks of the defined-properties hook in upper-case hex,
//        64 digits a line, CR LF between lines.
//   "i"  an item: of a collection (name = display name) or of an object list (type = class).
// A property is written when it is stored and (but for objects) differs from its declared
// default, in declaration order. Reading goes by name: unknown names, unknown classes and
// unparsable values are skipped (or read as 0); only XML that is not well-formed fails.
//
// Threads: stateless functions; an object is read or written by one thread at a time.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

#include "framework/component.h"

// The wrapper that carries an object together with its class name.
class TXObjectComponent : public TComponent {
  X_CLASS(TXObjectComponent, TComponent)
 public:
  explicit TXObjectComponent(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TXObjectComponent() override;

  // Setting Obj also sets ObjClassName to the object's class name; the object stays the
  // caller's (Preset).
  TObject* GetObj() const { return obj_; }
  void SetObj(TObject* obj);
  // Without a preset object, setting the class name looks the class up and creates an object
  // of it (owned by the wrapper until ExtractObj).
  std::string GetObjClassName() const { return className_; }
  void SetObjClassName(std::string name);
  bool Preset() const { return preset_; }
  const TXClass* ObjClass() const { return class_; }
  // Hands an object the wrapper created over to the caller.
  TObject* ExtractObj();

 private:
  void FreeOwned();
  TObject* obj_ = nullptr;
  bool preset_ = false;
  bool owned_ = false;
  std::string className_;
  const TXClass* class_ = nullptr;
};

// The registered class a document may create by name: only persistent classes, so a stored
// document can never make engines, windows or other components come to life.
const TXClass* FindDocumentClass(std::string_view name);

// Writes the wrapper (or any object) as a whole document.
std::string WriteObjectDocument(TObject* component, bool indent = false);
// Reads the first "o" under "objects" into object. An empty source does nothing and succeeds;
// a source that is not well-formed XML fails (answers false) and changes nothing.
bool ReadObjectDocument(std::string_view source, TObject* object);

// The document of an object wrapped in an unnamed TXObjectComponent.
std::string SaveWrapped(TObject* object);
// Reads a wrapped document: with a preset wrapper into its object; otherwise creates an object
// of the class the document names (or cls when given) and reads into it.
bool LoadWrapped(TXObjectComponent& wrapper, std::string_view source, const TXClass* cls = nullptr);
// Reads a wrapped document into an existing object (the usual filer case).
bool LoadWrappedInto(TObject* object, std::string_view source);

// Floats as the documents write them: shortest general form with "." and up to 15 digits.
std::string FormatDocumentFloat(double value);
bool ParseDocumentFloat(std::string_view text, double& value);
