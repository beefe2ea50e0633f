// The self-extractor settings record.
#include "options/settings/SfxOptionData.h"

#include "foundation/object/QzException.h"
#include "options/xml/XMLRecordFields.h"

QzPtr<SfxOptionData> SfxOptionData::create(unsigned int defaultEngineID, Qz_OPTION_TYPE type) {
    QzPtr<SfxOptionData> made(new SfxOptionData(defaultEngineID, type));
    made->reset();
    return made;
}

void* SfxOptionData::getInterface(unsigned int id) {
    return qzAnswer<QzPart<SfxOptionData, QzIid::SfxOptions, QzIid::ZipSfxOptions,
                           QzIid::SfxOptionData, QzIid::SfxOptionDataClass>>(this, id);
}

void SfxOptionData::reset() {
    flags = optionType == Qz_OPTION_GUI ? 1 : 0;
    destination.truncate(0);
    programGroups.truncate(0);
    registerExtensions.truncate(0);
    title.truncate(0);
    runAfter.truncate(0);
    uiType = QZ_SFX_UI_EASY;
    engineID = defaultEngineID;
}

bool SfxOptionData::loadXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    reset();
    qzReadUINT32Field(e, "engine_id", engineID);
    // The settings word keeps its low 16 bits.
    uint32_t word = flags;
    qzReadUINT32Field(e, "flags", word);
    flags = static_cast<uint16_t>(word);
    QzString text;
    if (qzReadTextAttribute(e, "ui_type", text) && !text.isEmpty()) uiType = text;
    for (auto [name, field] :
         {std::pair{"destination", &destination}, std::pair{"program_group", &programGroups},
          std::pair{"register_extension", &registerExtensions}, std::pair{"title", &title},
          std::pair{"run_after", &runAfter}})
        if (QzPtr<QzXMLElement> child = e->findElement(name))
            qzReadElementText(child.get(), *field);
    dirty = false;
    return true;
}

void SfxOptionData::saveXML(QzXMLElement* e, unsigned int) {
    qzRequireElement(e);
    e->addAttributeUINT32("engine_id", engineID, 16);
    e->addAttributeUINT32("flags", flags, 16);
    qzWriteTextAttribute(e, "ui_type", uiType);
    for (auto [name, field] :
         {std::pair{"destination", &destination}, std::pair{"program_group", &programGroups},
          std::pair{"register_extension", &registerExtensions}, std::pair{"title", &title},
          std::pair{"run_after", &runAfter}}) {
        QzPtr<QzXMLElement> child = e->addElement(name, true);
        if (!child) throw QzException(QzErr::MissingObject);
        QzBuffer utf8;
        qzEncodeUTF8(utf8, field->c_str());
        child->setText(utf8.isEmpty() ? "" : reinterpret_cast<char const*>(utf8.getData()));
    }
    dirty = false;
}
