#include "services/rules.h"

#include <strings.h>

#include "core/error_codes.h"
#include "core/ms_param.h"
#include "core/pack.h"
#include "core/record_free.h"
#include "core/rule_exec.h"
#include "ops/query_columns.h"
#include "ops/transfer.h"
#include "services/service_query.h"

namespace {

constexpr int PENDING_RULES_MAX_ROWS = 150;

// Pieces of the input text split at every single '%'; "%%" stays.
std::vector<std::string> splitAtSinglePercent(const std::string& text) {
    // "a=1%b=50%%%c=2" gives "a=1", "b=50%%" and "c=2": the first two signs after 50 form a pair,
    // and the third one splits.
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            piece += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            piece += "%%";
            // Steps over the second sign of the pair, which would otherwise be tested again as a
            // possible separator.
            ++i;
        } else {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    // The last piece has no separator after it, so it is added here. Empty text gives one empty
    // piece, and "a%" gives "a" and an empty piece.
    pieces.push_back(piece);
    return pieces;
}

std::string ruleOutputText(MsParamArray* params) {
    MsParam* out = params != nullptr ? findParamByLabel(params, RULE_EXEC_OUT) : nullptr;
    // inOutStruct is untyped, so the type name has to match before the cast below is valid.
    if (out == nullptr || out->inOutStruct == nullptr || out->type == nullptr ||
        std::string(out->type) != "ExecCmdOut_PI")
        return std::string();
    const auto* cmdOut = static_cast<const ExecCmdOut*>(out->inOutStruct);
    if (cmdOut->stdoutBuf.buf == nullptr || cmdOut->stdoutBuf.buflen <= 0) return std::string();
    const char* bytes = static_cast<const char*>(cmdOut->stdoutBuf.buf);
    // The output may end without a null byte, so the length is bounded by buflen; text after an
    // embedded null is dropped.
    return std::string(bytes, strnlen(bytes, static_cast<size_t>(cmdOut->stdoutBuf.buflen)));
}

int addInputParams(const std::string& inputParams, MsParamArray* array) {
    for (const auto& [label, value] : nimboWinSplitRuleInput(inputParams)) {
        int status = addMsParam(array, label.c_str(), STR_MS_T, const_cast<char*>(value.c_str()), nullptr, 0);
        if (status < 0) return status;
    }
    return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> nimboWinSplitRuleInput(const std::string& inputParams) {
    std::vector<std::pair<std::string, std::string>> params;
    // The word is matched in any letter case, as in nimboWinExecRule.
    if (inputParams.empty() || strcasecmp(inputParams.c_str(), "null") == 0) return params;
    for (const std::string& piece : splitAtSinglePercent(inputParams)) {
        const size_t eq = piece.find('=');
        // A piece without '=' is dropped silently, which also removes the empty pieces left by a
        // trailing or doubled-up separator.
        if (eq == std::string::npos) continue;
        // The first '=' divides the piece, so "x=a=b" gives label "x" and value "a=b".
        std::string value = piece.substr(eq + 1);
        if (!value.empty() && value[0] == '\\') value.erase(0, 1);
        params.emplace_back(piece.substr(0, eq), value);
    }
    return params;
}

int nimboWinExecRule(ClientConn* conn, const std::string& ruleText, const std::string& inputParams,
                     const std::string& outputDesc, std::string& output) {
    auto* inp = static_cast<ExecMyRuleInp*>(calloc(1, sizeof(ExecMyRuleInp)));
    if (inp == nullptr) return SYS_MALLOC_ERR;
    // Takes ownership before the first early return that follows the allocation, so those returns
    // need no free of their own.
    RecordPtr<ExecMyRuleInp> owner(inp);
    if (rstrcpy(inp->myRule, ruleText.c_str(), META_STR_LEN) == nullptr) return USER_STRLEN_TOOLONG;
    // Here "null" must be lower case. The field then stays empty because calloc zeroed the record.
    if (outputDesc != "null" && rstrcpy(inp->outParamDesc, outputDesc.c_str(), LONG_NAME_LEN) == nullptr)
        return USER_STRLEN_TOOLONG;
    if (!inputParams.empty() && strcasecmp(inputParams.c_str(), "null") != 0) {
        inp->inpParamArray = static_cast<MsParamArray*>(calloc(1, sizeof(MsParamArray)));
        if (inp->inpParamArray == nullptr) return SYS_MALLOC_ERR;
        int status = addInputParams(inputParams, inp->inpParamArray);
        if (status < 0) return status;
    }
    registerRuleTransferActions();  // a rule may ask this client to move a file
    MsParamArray* outParams = nullptr;
    int status = rcExecMyRule(conn, inp, &outParams);
    // Owned before the status is checked, so parameters returned along with an error are released
    // too.
    RecordPtr<MsParamArray> outOwner(outParams);
    if (status < 0) return status;
    std::string text = ruleOutputText(outParams);
    // A rule that printed nothing leaves the caller's output text unchanged.
    if (!text.empty()) output = text;
    return 0;
}

const std::vector<std::string>& nimboWinPendingRuleLabels() {
    static const std::vector<std::string> labels = {
        "id",        "name",     "rei_file_path",      "user_name",         "address",       "time",
        "frequency", "priority", "estimated_exe_time", "notification_addr", "last_exe_time", "exec_status"};
    return labels;
}

void nimboWinFormatRuleRows(ClientConn* conn, const GenQueryOut& page, const std::vector<std::string>& labels,
                            std::vector<std::string>& ids, std::vector<std::string>& texts) {
    // The smaller count wins, so neither a short reply nor a short label list is read past its
    // end.
    const int columns = std::min<int>(page.attriCnt, static_cast<int>(labels.size()));
    for (int row = 0; row < page.rowCnt; ++row) {
        std::string text;
        for (int c = 0; c < columns; ++c) {
            const std::string value = cellText(&page.sqlResult[c], row);
            // The raw value is kept beside the local time text. The other time columns are shown
            // as raw values.
            if (labels[c] == "time")
                text += labels[c] + ": " + value + " : " + cellTimeText(&page.sqlResult[c], row) + "\r\n";
            else
                text += labels[c] + ": " + value + "\r\n";
        }
        // An id is pushed even when there are no columns, so ids[i] and texts[i] keep describing
        // the same row.
        ids.push_back(columns > 0 ? cellText(&page.sqlResult[0], row) : std::string());
        texts.push_back(text);
    }
}

int nimboWinListPendingRules(ClientConn* conn, const std::string& userName, const std::string& ruleName,
                             std::vector<std::string>& ids, std::vector<std::string>& texts) {
    ScopedQuery query(PENDING_RULES_MAX_ROWS);
    int status = query.select({col::RULE_EXEC_ID, col::RULE_EXEC_NAME, col::RULE_EXEC_REI_FILE_PATH,
                               col::RULE_EXEC_USER_NAME, col::RULE_EXEC_ADDRESS, col::RULE_EXEC_TIME,
                               col::RULE_EXEC_FREQUENCY, col::RULE_EXEC_PRIORITY, col::RULE_EXEC_ESTIMATED_EXE_TIME,
                               col::RULE_EXEC_NOTIFICATION_ADDR, col::RULE_EXEC_LAST_EXE_TIME, col::RULE_EXEC_STATUS},
                              0);
    if (status >= 0) status = query.where(col::RULE_EXEC_USER_NAME, COND_EQUAL, userName);
    // An empty ruleName adds no condition, so all of the user's rules match.
    if (status >= 0 && !ruleName.empty()) status = query.where(col::RULE_EXEC_NAME, COND_EQUAL, ruleName);
    if (status < 0) return status;
    // Collected apart from the caller's lists, so an error on a later page cannot leave them half
    // filled.
    std::vector<std::string> foundIds, foundTexts;
    status = pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const*) {
        nimboWinFormatRuleRows(conn, page, nimboWinPendingRuleLabels(), foundIds, foundTexts);
        return 0;
    });
    if (status < 0) return status;
    if (!foundIds.empty()) {
        ids = std::move(foundIds);
        texts = std::move(foundTexts);
    }
    return 0;
}

int nimboWinDeletePendingRule(ClientConn* conn, const std::string& ruleId) {
    RULE_EXEC_DEL_INP inp{};
    if (rstrcpy(inp.ruleExecId, ruleId.c_str(), NAME_LEN) == nullptr) return USER_STRLEN_TOOLONG;
    return apiRuleExecDel(conn, &inp);
}
