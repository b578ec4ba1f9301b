#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Field kinds of an item template, by their "type" text.
enum TdtFieldType {
    dtfPlain = 0,
    dtfString = 1,
    dtfConcealed = 2,
    dtfMenu = 3,
    dtfDate = 4,
    dtfExpiration = 5
};

// One field of a template set: the secure member it edits and how.
class TdtField {
public:
    TdtField(std::string typeName, QJsonObject field);

    std::string GetName() const;
    std::u16string GetCaption() const;  // empty when the table has no text for it
    int GetFieldType() const;
    int GetWidth() const;  // 0: the default width
    bool GetGrow() const;
    bool GetHref() const;
    // The entries' stored values, or with localize the texts shown for them.
    void GetMenuItems(std::vector<std::u16string>& items, bool localize) const;

private:
    std::string m_typeName;
    QJsonObject m_field;
};

class TdtFields {
public:
    TdtFields(const std::string& typeName, const QJsonArray& fields);
    int Count() const { return int(m_fields.size()); }
    const TdtField& GetField(int index) const { return *m_fields.at(size_t(index)); }

private:
    std::vector<std::unique_ptr<TdtField>> m_fields;
};

// One section of a template.
class TdtSet {
public:
    TdtSet(std::string typeName, QJsonObject set);

    std::string GetName() const;
    std::u16string GetCaption() const;  // empty for a set without a name
    bool GetDisclosed() const;
    const TdtFields& GetFields() const;

private:
    std::string m_typeName;
    QJsonObject m_set;
    mutable std::unique_ptr<TdtFields> m_fields;
};

class TdtContents {
public:
    TdtContents(const std::string& typeName, const QJsonArray& contents);
    int Count() const { return int(m_sets.size()); }
    const TdtSet& GetSet(int index) const { return *m_sets.at(size_t(index)); }

private:
    std::vector<std::unique_ptr<TdtSet>> m_sets;
};

// The template of one wallet, account or software-licence typeName, parsed from
// its resource on first use.
class TDataType {
public:
    TDataType(std::string resourceName, bool offered, std::string typeName);

    const std::string& GetResourceName() const { return m_resourceName; }
    const std::string& GetTypeName() const { return m_typeName; }
    bool GetOffered() const { return m_offered; }  // listed in the new-item chooser

    std::u16string GetCaption() const;
    std::u16string GetDescription() const;
    std::u16string GetGroupCaption() const;

    // Raises EQuillet when the resource is missing or is not a JSON object;
    // the next call tries again.
    const TdtContents& GetContents() const;

    std::string ReadResource() const;
    const QJsonObject& GetObject() const;

private:
    std::string m_resourceName;
    std::string m_typeName;
    bool m_offered;
    mutable std::optional<QJsonObject> m_object;
    mutable std::unique_ptr<TdtContents> m_contents;
};

class TDataTypes {
public:
    void Add(std::string resourceName, std::string typeName, bool offered);
    int Count() const { return int(m_types.size()); }
    const TDataType& GetDataType(int index) const { return *m_types.at(size_t(index)); }
    int IndexOfTypeName(const std::string& typeName) const;  // ignoring case; -1 when none

private:
    std::vector<std::unique_ptr<TDataType>> m_types;
};

// The template lists, built on first call and kept until FreeDataTypes.
const TDataTypes& AccountDataTypes();
const TDataTypes& WalletDataTypes();
const TDataType& SoftwareLicenseDataType();
void FreeDataTypes();

}  // namespace quillet
