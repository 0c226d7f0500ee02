/*
 * Supplies the compile-time numbers and text templates from which catalogue requests are put
 * together. A column number goes into a request's select or condition list, and the same number
 * later finds that column in a reply page. A COND_ template becomes the text of a condition once
 * formatQueryCondition or formatLiteralCondition has put the values in. findQueryColumn leads from
 * a number back to its descriptive row in queryColumnTable.
 */
#pragma once

// Column numbers of the catalogue query and the condition texts the client
// builds with them.

inline constexpr int COL_ZONE_TYPE = 103;
inline constexpr int COL_USER_NAME = 202;
inline constexpr int COL_USER_ZONE = 204;
inline constexpr int COL_D_DATA_ID = 401;
inline constexpr int COL_DATA_NAME = 403;
inline constexpr int COL_DATA_REPL_NUM = 404;
inline constexpr int COL_DATA_SIZE = 407;
// The 408 to 410 columns belong to the data object's row; a resource's own record is read through
// the 300 numbers in namespace col, so COL_D_RESC_NAME (409) and col::RESC_NAME (302) are
// different columns.
inline constexpr int COL_D_RESC_GROUP_NAME = 408;
inline constexpr int COL_D_RESC_NAME = 409;
inline constexpr int COL_D_DATA_PATH = 410;
inline constexpr int COL_D_OWNER_NAME = 411;
inline constexpr int COL_D_REPL_STATUS = 413;
inline constexpr int COL_D_DATA_CHECKSUM = 415;
inline constexpr int COL_D_MODIFY_TIME = 420;
inline constexpr int COL_COLL_NAME = 501;
inline constexpr int COL_COLL_OWNER_NAME = 503;
inline constexpr int COL_COLL_INHERITANCE = 506;
inline constexpr int COL_COLL_CREATE_TIME = 508;
inline constexpr int COL_COLL_MODIFY_TIME = 509;
inline constexpr int COL_COLL_INFO1 = 511;
inline constexpr int COL_COLL_INFO2 = 512;
inline constexpr int COL_DATA_ACCESS_NAME = 701;
inline constexpr int COL_COLL_ACCESS_NAME = 711;
inline constexpr int COL_COLL_USER_NAME = 1300;
inline constexpr int COL_COLL_USER_ZONE = 1301;

// Columns the catalogue names only by number; the constants below are this
// library's handles for them (the column table gives them no name).
namespace col {
inline constexpr int ZONE_NAME = 102;
inline constexpr int USER_ID = 201;
inline constexpr int USER_TYPE = 203;
inline constexpr int USER_INFO = 206;
inline constexpr int USER_COMMENT = 207;
inline constexpr int USER_CREATE_TIME = 208;
inline constexpr int USER_MODIFY_TIME = 209;
inline constexpr int RESC_ID = 301;
inline constexpr int RESC_NAME = 302;
inline constexpr int RESC_ZONE = 303;
inline constexpr int RESC_TYPE = 304;
inline constexpr int RESC_CLASS = 305;
inline constexpr int RESC_LOCATION = 306;
inline constexpr int RESC_VAULT_PATH = 307;
inline constexpr int RESC_FREE_SPACE = 308;
inline constexpr int RESC_INFO = 309;
inline constexpr int RESC_COMMENT = 310;
inline constexpr int RESC_CREATE_TIME = 311;
inline constexpr int RESC_MODIFY_TIME = 312;
inline constexpr int RESC_STATUS = 313;
inline constexpr int DATA_VERSION = 405;
inline constexpr int DATA_OWNER_ZONE = 412;
inline constexpr int DATA_STATUS = 414;
inline constexpr int DATA_EXPIRY = 416;
inline constexpr int DATA_COMMENTS = 418;
inline constexpr int DATA_CREATE_TIME = 419;
inline constexpr int DATA_MODE = 421;
inline constexpr int PARENT_COLL_NAME = 502;
inline constexpr int COLL_TYPE = 510;
// Metadata triples of data objects and of collections have separate numbers, ten apart: an
// attribute name is 600 on a data object and 610 on a collection. A condition on one set does not
// cover the other.
inline constexpr int META_DATA_ATTR_NAME = 600;
inline constexpr int META_DATA_ATTR_VALUE = 601;
inline constexpr int META_DATA_ATTR_UNITS = 602;
inline constexpr int META_COLL_ATTR_NAME = 610;
inline constexpr int META_COLL_ATTR_VALUE = 611;
inline constexpr int META_COLL_ATTR_UNITS = 612;
inline constexpr int DATA_TOKEN_NAMESPACE = 702;
inline constexpr int DATA_ACCESS_DATA_ID = 704;
inline constexpr int COLL_TOKEN_NAMESPACE = 712;
inline constexpr int RESC_GROUP_NAME = 801;
inline constexpr int USER_GROUP_NAME = 901;
inline constexpr int RULE_EXEC_ID = 1000;
inline constexpr int RULE_EXEC_NAME = 1001;
inline constexpr int RULE_EXEC_REI_FILE_PATH = 1002;
inline constexpr int RULE_EXEC_USER_NAME = 1003;
inline constexpr int RULE_EXEC_ADDRESS = 1004;
inline constexpr int RULE_EXEC_TIME = 1005;
inline constexpr int RULE_EXEC_FREQUENCY = 1006;
inline constexpr int RULE_EXEC_PRIORITY = 1007;
inline constexpr int RULE_EXEC_ESTIMATED_EXE_TIME = 1008;
inline constexpr int RULE_EXEC_NOTIFICATION_ADDR = 1009;
inline constexpr int RULE_EXEC_LAST_EXE_TIME = 1010;
inline constexpr int RULE_EXEC_STATUS = 1011;
}  // namespace col

// One descriptive row for a column. The numbers have gaps, so a row is found by its number through
// findQueryColumn and not by using the number as an index.
struct QueryColumn {
    int number;
    const char* name;  // "" where the catalogue has no name for it
    const char* meaning;
};

// The array's length is not part of this declaration, so code that loops over the table has to
// take its bound from queryColumnCount.
extern const QueryColumn queryColumnTable[];
extern const int queryColumnCount;

// The table row of a column number, or null.
const QueryColumn* findQueryColumn(int number);

// Condition texts; "%s" stands for the value, "%%" for a literal '%'.
inline constexpr const char* COND_EQUAL = "='%s'";
// The three equality templates differ only in their spaces: the value abc gives ='abc', = 'abc'
// with a space in front, or = 'abc' without one.
inline constexpr const char* COND_EQUAL_SPACED = " = '%s'";
inline constexpr const char* COND_EQUAL_LEFT = "= '%s'";
// The value abc gives like 'abc%'. Through formatLiteralCondition a wildcard in the value is
// escaped first, so a_b gives like 'a\_b%' escape '\'.
inline constexpr const char* COND_BEGINS_WITH = "like '%s%%'";
// Reads as "%%", "%s", "%%": the value abc gives like '%abc%'.
inline constexpr const char* COND_CONTAINS = "like '%%%s%%'";
// Takes two values, the operator first: < and 5 give < '5'. The operator lands outside the quotes.
inline constexpr const char* COND_OPERATOR = "%s '%s'";
// Needs the collection path twice, as each "%s" takes the next value. For /z/a it gives = '/z/a'
// || like '/z/a/%'; the slash before the wildcard keeps a sibling such as /z/ab out.
inline constexpr const char* COND_COLL_AND_BELOW = " = '%s' || like '%s/%%' ";
// Takes no value but still has to be formatted, since its "%%" only then becomes the single '%' of
// the pattern.
inline constexpr const char* COND_ALL_BELOW_ROOT = " like '/%%' ";
// The escape character of like patterns built from literal texts.
inline constexpr char LIKE_ESCAPE = '\\';
// Sent as it is, never formatted.
inline constexpr const char* COND_ANY_VALUE = "like '%'";
