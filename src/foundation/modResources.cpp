/*
 * Copies the texts of an XML resource file into the process-wide text store, driven by one table
 * that says which keys to read and through which clsXml getter. The table is walked in two places:
 * LoadResources uses it to fetch and store texts, and resourceKeyTable flattens it into a public
 * list that resourceKeys reduces to bare key names. Both walks go row by row and key by key and
 * name the store entry through storeKeyOf, so the published list matches what a load does, in the
 * same order. That order matters because a later row may write to a store entry that an earlier
 * row has filled. Loading reads processState().resourceFilePath, so the path has to be set before
 * LoadResources is called.
 */
#include "foundation/modResources.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"

namespace vexa::modResources {

using namespace Qt::StringLiterals;

namespace {

using Getter = QString (clsXml::*)(const QString&);

// One row of the load table: a group of keys that are read through the same getter. Rows are
// filled by position, so the order of the fields here must match the order of the values in
// sections(). A section name may occur in more than one row, as DIALOGS and MESSAGES do, so a row
// cannot be identified by its name alone.
struct Section {
    // The name is not handed to the getter. It serves storeKeyOf and the section field of
    // ResourceKey, so a row whose name and getter disagree would still load, but through the
    // getter's choice and not the name's.
    QString name;
    // A pointer to a member of clsXml, called on the loaded document with the key as its only
    // argument. The type is that of a non-const member, so the call needs a non-const clsXml
    // object.
    Getter getter;
    // These strings are both the names asked of the getter and, apart from GRID's TO, the names
    // the texts are stored under. Spellings such as LBL_LOCATOIN_SAVE are therefore part of the
    // lookup: changing one only here changes what is requested and where the text ends up. A
    // prefix does not tell the section either, since PROGRESS_BAR holds LBL_ keys and BUTTONS
    // holds ACC_ keys.
    QStringList keys;
};

// Load order. GRID's TO is read after LABELS' LBL_TO and shares its text, so it wins.
const std::vector<Section>& sections()
{
    // Built on the first call and kept until the program ends, so the references handed out stay
    // valid. A new key belongs in a row whose getter reads its section, and its name must not
    // repeat one from another section unless sharing the stored text is intended, because the
    // store key carries no section. Moving the GRID row above LABELS would reverse which text ends
    // up under LBL_TO.
    static const std::vector<Section> table = {
        {u"LABELS"_s, &clsXml::GetLabel,
            {
                u"LBL_LOCATOIN_SAVE"_s,
                u"LBL_LOCATOIN_SEND"_s,
                u"LBL_NOTIFICATION"_s,
                u"LBL_METHOD"_s,
                u"LBL_METHOD_LOCATION"_s,
                u"LBL_METHOD_EMAIL"_s,
                u"LBL_METHOD_TRELLIS"_s,
                u"LBL_BROWSE_DESCRIPTION"_s,
                u"LBL_BROWSE_CAPTION"_s,
                u"LBL_TO"_s,
                u"LBL_SUBJECT"_s,
                u"LBL_LINK"_s,
                u"LBL_MESSAGE"_s,
                u"LBL_LIST"_s,
                u"LBL_EMAIL_DLG_CAPTION"_s,
                u"LBL_MESSAGE_DLG_CAPTION"_s,
                u"LBL_SIZE"_s,
                u"LBL_SPLIT"_s,
                u"LBL_RECIPIENT_LIST_CAPTION"_s,
                u"LBL_FRM_EXPORT_CAPTION"_s,
                u"LBL_STEP_1_OF_3"_s,
                u"LBL_STEP_2_OF_3"_s,
                u"LBL_STEP_3_OF_3"_s,
                u"LBL_COLLECTION"_s,
                u"LBL_PACKAGE_NAME"_s,
                u"LBL_FORMATS"_s,
                u"LBL_ATTACHMENTS"_s,
                u"LBL_NOT_DEFIEND"_s,
                u"LBL_SETUP"_s,
                u"LBL_URL"_s,
                u"LBL_LIMIT_MSG_1"_s,
                u"LBL_LIMIT_MSG_2"_s,
                u"LBL_LIMIT_MSG_3"_s,
                u"LBL_SAVE_TO"_s,
                u"LBL_COMPLETED"_s,
                u"LBL_FRM_LOCATION_CAPTION"_s,
                // The "Select Names" dialog of the mail address book.
                u"LBL_SN_SEARCH"_s,
                u"LBL_SN_SEARCH_HINT"_s,
                u"LBL_SN_NAME"_s,
                u"LBL_SN_ADDRESS"_s,
                u"LBL_SN_CONTACTS"_s,
                u"LBL_SN_TO_LIST"_s,
                u"LBL_SN_CC_LIST"_s,
                u"LBL_SN_BCC_LIST"_s,
                u"LBL_SN_CAPTION"_s,
                u"LBL_QUERY_CAPTION"_s,
                u"LBL_QUERY_SEARCH"_s,
                // The delivery record and its history window.
                u"LBL_HISTORY_CAPTION"_s,
                u"LBL_HISTORY_PACKAGE"_s,
                u"LBL_HISTORY_RECIPIENT"_s,
                u"LBL_HISTORY_FROM"_s,
                u"LBL_HISTORY_UNTIL"_s,
                u"LBL_AGAIN_CAPTION"_s,
                u"LBL_AGAIN_INFO"_s,
                // The history window's details pane and Deliver again's password field.
                u"LBL_HISTORY_DETAILS"_s,
                u"LBL_AGAIN_PASSWORD"_s,
            }},
        {u"FRAMES"_s, &clsXml::GetFrameText,
            {
                u"FRA_RECIPIENT"_s,
                u"FRA_PROGRESS_BAR"_s,
                u"FRA_LINKS"_s,
                u"FRA_FILE_TYPES"_s,
            }},
        {u"BUTTONS"_s, &clsXml::GetButton,
            {
                u"BTN_MESSAGE"_s,
                u"BTN_ADD"_s,
                u"BTN_REMOVE"_s,
                u"BTN_CANCEL"_s,
                u"BTN_BACK"_s,
                u"BTN_NEXT"_s,
                u"BTN_FINISH"_s,
                u"BTN_OK"_s,
                u"BTN_3_DOTS"_s,
                u"BTN_CLOSE"_s,
                u"BTN_ADVANCED"_s,
                // The Help button shows a picture only; its text names it for screen readers.
                u"BTN_HELP"_s,
                u"BTN_SN_TO"_s,
                u"BTN_SN_CC"_s,
                u"BTN_SN_BCC"_s,
                // The delivery record and its history window.
                u"BTN_HISTORY"_s,
                u"BTN_DELIVER_AGAIN"_s,
                u"BTN_DISCARD"_s,
                // The history window's own Close, with an Alt letter free there.
                u"BTN_HISTORY_CLOSE"_s,
                // What the "..." buttons of the recipients step do, for screen readers.
                u"ACC_LOOK_UP_RECIPIENTS"_s,
                u"ACC_CHOOSE_FOLDER"_s,
                u"ACC_CHOOSE_ADDRESSES"_s,
                u"ACC_CHOOSE_MEMBERS"_s,
            }},
        {u"GRID"_s, &clsXml::GetGridText,
            {
                u"YES"_s,
                u"NO"_s,
                u"TO"_s,
                u"RECIPIENT_COL_0_HEADER"_s,
                u"RECIPIENT_COL_1_HEADER"_s,
                u"RECIPIENT_COL_2_HEADER"_s,
                u"EMAIL_COL_0_HEADER"_s,
                u"EMAIL_COL_1_HEADER"_s,
                u"EMAIL_COL_2_HEADER"_s,
                u"LOCATION_COL_0_HEADER"_s,
                u"LOCATION_COL_1_HEADER"_s,
                u"LOCATION_COL_2_HEADER"_s,
                u"LIMIT_COL_0_HEADER"_s,
                u"LIMIT_COL_1_HEADER"_s,
                u"HISTORY_COL_0_HEADER"_s,
                u"HISTORY_COL_1_HEADER"_s,
                u"HISTORY_COL_2_HEADER"_s,
                u"HISTORY_COL_3_HEADER"_s,
                u"HISTORY_COL_4_HEADER"_s,
                u"AGAIN_COL_0_HEADER"_s,
                u"AGAIN_COL_1_HEADER"_s,
                u"AGAIN_COL_2_HEADER"_s,
                u"AGAIN_COL_3_HEADER"_s,
                u"RESULT_DELIVERED"_s,
                u"RESULT_FAILED"_s,
                u"RESULT_UNFINISHED"_s,
                u"RESULT_NOT_BUILT"_s,
                u"RESULT_HELD_BACK"_s,
                u"RESULT_PARTLY"_s,
                u"RESULT_KEPT"_s,
                u"VERIFY_FOLDER"_s,
                u"VERIFY_FTP"_s,
                u"VERIFY_MAIL"_s,
                u"VERIFY_TRELLIS"_s,
            }},
        {u"MESSAGES"_s, &clsXml::GetMessage,
            {
                u"MSG_EXPORT_TITLE"_s,
                u"MSG_BP_ALREADY_EXIST"_s,
                u"MSG_NO_SERVER_RESPONCE"_s,
                u"MSG_PACKAGE_EXISTS"_s,
                u"MSG_INVALID_PACKAGE_NAME"_s,
                u"MSG_NO_PACKAGE_NAME"_s,
                u"MSG_ZIP_FILE_NOT_CREATED"_s,
                u"MSG_NOT_VALID_EMAIL_ADDERSS"_s,
                u"MSG_NO_EMAIL_ADDERSS"_s,
                u"MSG_EXPORT_COMPLETED"_s,
                u"MSG_EXPORT_XML_TITLE"_s,
                u"MSG_MISSING_SETUP_DATA"_s,
                u"MSG_NO_ITEMS"_s,
                u"MSG_EMAIL_NOT_DEFINED"_s,
                u"MSG_DIR_NOT_EXISTS"_s,
                u"MSG_EXPORT_NOT_COMPLETED"_s,
                u"MSG_LOCATIONS_NOT_DEFINED"_s,
                u"MSG_DISTRIBUTION_ERROR_1"_s,
                u"MSG_DISTRIBUTION_ERROR_2"_s,
                u"MSG_DISTRIBUTION_ERROR_3"_s,
                u"MSG_DISTRIBUTION_ERROR_4"_s,
                u"MSG_DISTRIBUTION_ERROR_5"_s,
                u"MSG_CHK_WITH_SYSTEM_ADMIN"_s,
                u"MSG_NOTIFY_NOT_SENT"_s,
                u"MSG_MAIL_PARTLY_REFUSED"_s,
                u"MSG_ENTER_FTP_LOCATION_FROM_DLG"_s,
                u"MSG_EXPORT_EXCEL_NOT_INSTALED"_s,
                u"MSG_NO_EO_EXPORT_TITLE"_s,
                u"MSG_NO_EO_EXPORT"_s,
                u"MSG_CANCEL_WIZARD"_s,
                u"MSG_UNABLE_TO_COPY"_s,
                u"MSG_NO_EXPORT_COLLECTION_FROM_STRUCTURE_WS"_s,
                u"MSG_NO_ACTIVE_WS"_s,
                u"MSG_NO_MULTISELECT_EXPORT"_s,
                u"MSG_NOT_EFFECTIVE"_s,
                u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s,
                u"MSG_PROGRESS_REQUEST"_s,
                u"MSG_PROGRESS_UPLOAD"_s,
                u"MSG_PROGRESS_DOWNLOAD"_s,
                u"MSG_PROGRESS_COPY"_s,
                u"MSG_PROGRESS_SPREADSHEET"_s,
                u"MSG_PROGRESS_ARCHIVE"_s,
                u"MSG_PROGRESS_DISTRIBUTION"_s,
                u"MSG_SN_AMBIGUOUS"_s,
                u"MSG_SN_UNKNOWN"_s,
                // The delivery record and its history window.
                u"MSG_RECORD_NOT_RECORDED"_s,
                u"MSG_RECORD_NO_ARCHIVE"_s,
                u"MSG_RECORD_ARCHIVE_CHANGED"_s,
                u"MSG_RECORD_DISCARD"_s,
                u"MSG_RECORD_UNREADABLE"_s,
                // The export and deliver-again commands.
                u"MSG_CLI_NO_HOST"_s,
                u"MSG_CLI_UNKNOWN_FORMAT"_s,
                u"MSG_CLI_UNKNOWN_FILE_TYPE"_s,
                u"MSG_CLI_UNKNOWN_OBJECT"_s,
                u"MSG_CLI_BAD_TARGET"_s,
                u"MSG_CLI_UNKNOWN_LOCATION"_s,
                u"MSG_CLI_TRELLIS_NEEDS_LOGIN"_s,
                u"MSG_CLI_TRELLIS_NO_PASSWORD"_s,
                u"MSG_CLI_TRELLIS_NO_MEMBER"_s,
                u"MSG_CLI_TRELLIS_AMBIGUOUS"_s,
                u"MSG_CLI_UNKNOWN_SETUP"_s,
                u"MSG_CLI_ARCHIVE"_s,
                u"MSG_CLI_DELIVER_AGAIN"_s,
                u"MSG_CLI_NOTHING_BUILT"_s,
                u"MSG_CLI_RECORD_UNUSABLE"_s,
                u"MSG_CLI_UNKNOWN_RUN"_s,
                u"MSG_CLI_UNKNOWN_POSITION"_s,
                u"MSG_CLI_NOTHING_TO_DELIVER"_s,
                // The package build's reasons.
                u"MSG_BUILD_WHAT_EXPORT_XML"_s,
                u"MSG_BUILD_WHAT_ARCHIVE"_s,
                u"MSG_BUILD_WHAT_SPREADSHEET_INPUT"_s,
                u"MSG_BUILD_WHAT_SPREADSHEET"_s,
                u"MSG_BUILD_WHAT_DATASET"_s,
                u"MSG_BUILD_WHAT_ATTACHMENT"_s,
                u"MSG_BUILD_NAME_TAKEN"_s,
                u"MSG_BUILD_DATASET_NAME"_s,
                u"MSG_BUILD_ATTACHMENT_FOLDER"_s,
                u"MSG_BUILD_ATTACHMENT_UPLOAD"_s,
                u"MSG_BUILD_DOWNLOAD"_s,
                u"MSG_BUILD_FOLDER_CREATE"_s,
                u"MSG_BUILD_FOLDER_OUTSIDE"_s,
                u"MSG_BUILD_NO_RUN_FOLDER"_s,
                u"MSG_BUILD_FOLDER_NOT_OWN"_s,
                u"MSG_FTP_SIZE_NOT_CONFIRMABLE"_s,
                // Why the delivery record cannot be used, and Deliver again's completion.
                u"MSG_RECORD_CANNOT_OPEN"_s,
                u"MSG_RECORD_DAMAGED"_s,
                u"MSG_RECORD_LOCKED"_s,
                u"MSG_RECORD_NEWER"_s,
                u"MSG_RECORD_CANNOT_WRITE"_s,
                u"MSG_RECORD_TOO_SLOW"_s,
                u"MSG_RECORD_DELIVERED_AGAIN"_s,
                u"MSG_TRL_REFUSED"_s,
                u"MSG_TRL_NOT_CONFIRMED"_s,
                u"MSG_TRL_ANSWER_CUT"_s,
                u"MSG_APPSERVER_NO_TOKEN"_s,
                u"MSG_APPSERVER_TOKEN_REFUSED"_s,
                u"MSG_APPSERVER_FORBIDDEN"_s,
                u"MSG_TOKEN_MALFORMED"_s,
                u"MSG_FILE_CANNOT_READ"_s,
                u"MSG_FILE_CANNOT_WRITE"_s,
                u"MSG_HOST_DIR_UNSET"_s,
                u"MSG_HOST_DIR_MISSING"_s,
                u"MSG_HOST_FILE_MISSING"_s,
                u"MSG_HOST_FILE_UNUSABLE"_s,
                u"MSG_SFTP_KEY_REVOKED"_s,
                u"MSG_SFTP_KNOWN_HOSTS_UNUSABLE"_s,
                u"MSG_SFTP_KNOWN_HOSTS_BAD_LINES"_s,
                // Every recipient tried before the build, and the command line's check.
                u"MSG_CHECK_FOLDER_MISSING"_s,
                u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s,
                u"MSG_CHECK_NO_SPACE"_s,
                u"MSG_CHECK_OVER_LIMIT"_s,
                u"MSG_CHECK_NO_ANSWER"_s,
                u"MSG_CHECK_FAILED_INTRO"_s,
                u"MSG_CHECK_GO_ON"_s,
                u"MSG_CHECK_NONE_LEFT"_s,
                u"MSG_CLI_CHECK_OK"_s,
                u"MSG_CLI_CHECK_FAILED"_s,
            }},
        {u"PROGRESS_BAR"_s, &clsXml::GetProgressBarText,
            {
                u"LBL_START"_s,
                u"LBL_EXPORT_TO"_s,
                u"LBL_OUTPOT_DATA"_s,
                u"LBL_LINKS_FILES"_s,
                u"LBL_FINISH"_s,
            }},
        {u"DIALOGS"_s, &clsXml::GetDialogText,
            {
                u"DLG_MSG_SUBJECT"_s,
                u"DLG_MSG_SIZE"_s,
                u"DLG_MSG_SPLIT"_s,
                u"DLG_DEAR"_s,
                u"DLG_MSG_ATTACHED"_s,
                u"DLG_MSG_REGARDS"_s,
                u"DLG_MSG_OF"_s,
                u"DLG_NOTIFY_CLICK_1"_s,
                u"DLG_NOTIFY_CLICK_2"_s,
                u"DLG_USER_NAME"_s,
                u"DLG_BP_NAME"_s,
                u"DLG_PACKAGE_NAME"_s,
            }},
        {u"MENUS"_s, &clsXml::GetMenuText,
            {
                u"MNU_MESSAGE"_s,
                u"MNU_RECIPIENT_LIST"_s,
                u"MNU_NOTIFICATION"_s,
            }},
        {u"CHK_BOX"_s, &clsXml::GetCheckBoxText,
            {
                u"CHK_XML"_s,
                u"CHK_EXCEL"_s,
                u"CHK_HTML"_s,
                u"CHK_PDX"_s,
                u"CHK_PDF"_s,
                u"CHK_PARTLIST"_s,
                u"CHK_DOCUMENTS"_s,
                u"CHK_PROVIDERS"_s,
                u"CHK_MATERIALS"_s,
                u"CHK_LOCAL_ALTERNATIVES"_s,
                u"CHK_GLOBAL_ALTERNATIVES"_s,
                u"CHK_DATASETS"_s,
                u"CHK_REF_DOCUMENTS"_s,
                u"CHK_CHILD_DOCUMENTS"_s,
                u"CHK_ITEMS"_s,
                u"CHK_CHILD_FOLDERS"_s,
                u"CHK_REF_FOLDERS"_s,
            }},
        {u"FONTS"_s, &clsXml::GetFont,
            {
                u"FONT_CHARSET"_s,
                u"FONT1"_s,
                u"FONT_SMALL_SIZE"_s,
            }},
        {u"MISCELLANEOUS"_s, &clsXml::GetMiscText,
            {
                u"EXCEL_INI_XML_FILE"_s,
            }},
        {u"TRELLIS"_s, &clsXml::GetTrellisText,
            {
                u"FRM_TRELLIS_LOGIN"_s,
                u"FRM_TRELLIS_CONNECTION"_s,
                u"FRM_TRELLIS_MEMBERS"_s,
                u"LBL_TRL_LOGIN"_s,
                u"LBL_TRL_CONNECTION"_s,
                u"LBL_TRL_MEMBER_NAME"_s,
                u"LBL_TRL_PASSWORD"_s,
                u"LBL_TRL_PROJECT"_s,
                u"LBL_TRL_SERVERS"_s,
                u"LBL_TRL_SERVER_NAME"_s,
                u"LBL_TRL_PORT_NUM"_s,
                u"LBL_TRL_TO"_s,
                u"LBL_TRL_CC"_s,
                u"LBL_TRL_NAME"_s,
                u"LBL_TRL_COMPANY"_s,
                u"LBL_TRL_PHONE"_s,
                u"LBL_TRL_EMAIL"_s,
                u"BTN_TRL_PREFERENCES"_s,
                u"MSG_TRL_TITLE_LOGIN_FAILED"_s,
                u"MSG_TRL_LOGIN_FAILED"_s,
                u"MSG_TRL_TITLE_CONNECT_FAILED"_s,
                u"MSG_TRL_CONNECT_FAILED"_s,
                u"MSG_TRL_VALID_SERVER_NAME_FIELD"_s,
                u"MSG_TRL_VALID_PORT_NUM_FIELD"_s,
                u"MSG_TRL_VALID_PROJECT_FIELD"_s,
                u"MSG_TRL_TITLE_INVALID_PROJECT"_s,
                u"MSG_TRL_TITLE_POST_FAILED"_s,
                u"MSG_TRL_VALID_USER_NAME"_s,
            }},
        // The mail that carries a download link in place of the package.
        {u"DIALOGS"_s, &clsXml::GetDialogText,
            {
                u"DLG_LINK_INTRO"_s,
                u"DLG_LINK_SIZE"_s,
                u"DLG_LINK_SHA256"_s,
                u"DLG_LINK_EXPIRES"_s,
            }},
        // S3 locations as recipients, and the download link in place of an oversize mail.
        {u"MESSAGES"_s, &clsXml::GetMessage,
            {
                u"LBL_LINK_OFFER"_s,
                u"BTN_SEND_LINK"_s,
                u"MSG_LINK_NOT_STORED"_s,
                u"MSG_S3_LOCATION_UNUSABLE"_s,
                u"MSG_CLI_NOT_S3_LOCATION"_s,
            }},
    };
    return table;
}

// Maps a section and key to the name used in the store. resourceKeyTable and LoadResources both go
// through here, so a further exception added at this one place reaches the published list and the
// load together.
QString storeKeyOf(const QString& section, const QString& key)
{
    // Both the section and the key must match: GRID with TO gives LBL_TO, while GRID with YES
    // gives YES, and a TO in some other section would keep its own name.
    return section == u"GRID"_s && key == u"TO"_s ? u"LBL_TO"_s : key;
}

// The Back button's key has always been asked for with a trailing blank; the getters
// ignore blanks around a key.
QString requestedKey(const QString& key)
{
    // Only the request is changed. GetButton is asked for "BTN_BACK " with the blank, while
    // storeKeyOf receives the plain key, so the text is stored under BTN_BACK and the published
    // table shows no blank either.
    return key == u"BTN_BACK"_s ? u"BTN_BACK "_s : key;
}

} // namespace

// Flattens the rows into one entry per key and drops the getter, which is why LoadResources walks
// sections() itself. The list is made once, on first use, and callers share it by reference.
const std::vector<ResourceKey>& resourceKeyTable()
{
    // The lambda is called on the spot, so the vector can be filled step by step and still end up
    // const. Because it is a local static, the initialization runs once even when several threads
    // make the first call together.
    static const std::vector<ResourceKey> table = [] {
        std::vector<ResourceKey> keys;
        // The nesting is the same as in LoadResources, so position in the list is load order. For
        // the start of the GRID row this adds {GRID, YES, YES}, {GRID, NO, NO} and {GRID, TO,
        // LBL_TO}.
        for (const Section& s : sections())
            for (const QString& k : s.keys)
                keys.push_back({s.name, k, storeKeyOf(s.name, k)});
        return keys;
    }();
    return table;
}

// Returns the names as they stand in the file, not the store keys, so the list holds both LBL_TO
// from LABELS and TO from GRID, although the two share one stored text. LANGUAGE is absent, since
// it is read separately and has no row in the table. A new list is built on each call.
QStringList resourceKeys()
{
    QStringList keys;
    for (const ResourceKey& k : resourceKeyTable())
        keys << k.key;
    return keys;
}

// Works in three stages: load the file, store the language, then fetch the keys one at a time.
// Only a failed load ends the run; later failures are confined to the item they concern. Nothing
// is cleared first, so after a second load from another file, keys that file lacks still show the
// texts of the first.
void LoadResources()
{
    // Must be a reference: with a copy, the texts would be written to a local object and lost on
    // return.
    ResourceTexts& store = processState().resourceTexts;
    // One document object serves the language and the whole table, so the file is loaded once and
    // not again for each key.
    clsXml xml;
    // Starts as false so that a LoadFile that raises, and so never assigns, ends in the same early
    // return as one that reports false.
    bool loaded = false;
    attempt([&] { loaded = xml.LoadFile(processState().resourceFilePath); });
    // Leaves before the first write to the store, so texts from an earlier load survive a file
    // that cannot be loaded.
    if (!loaded)
        return;
    // The language has an attempt of its own, so failing to read it does not keep the keys below
    // from loading.
    attempt([&] {
        // Read into a local before either write: if GetLanguage raises, neither the language field
        // nor the LANGUAGE text is touched, and the two do not drift apart.
        const QString language = xml.GetLanguage();
        store.language = language;
        store.setText(u"LANGUAGE"_s, language);
    });
    // The attempt sits inside the inner loop on purpose: around the loops, the first key that
    // raises would end the load for those after it. The getter runs as an argument, so it finishes
    // before setText is entered, and when it raises nothing is written for that key. For LBL_TO
    // this means the LABELS text is stored first and GRID's TO then replaces it; if reading TO
    // raises, the LABELS text remains.
    for (const Section& s : sections())
        for (const QString& k : s.keys)
            attempt([&] { store.setText(storeKeyOf(s.name, k), (xml.*s.getter)(requestedKey(k))); });
}

} // namespace vexa::modResources
