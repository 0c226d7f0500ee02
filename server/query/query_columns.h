#pragma once

// The catalogue tables a general query can reach, in join order.
enum class QueryEntity : int {
    Collection,
    DataObject,
    DataMeta,
    CollMeta,
    DataAccess,
    CollAccess,
    User,
    Group,
    Resource,
    RescGroup,
    Zone,
    Rule,
    Count
};

// One column number of the general query: its table, SQL expression and
// whether its values compare as integers.
struct QueryColumn {
    int number;
    QueryEntity entity;
    const char* expression;
    bool numeric;
    bool perReplica;  // data-object columns that differ between replicas
};

// The column of a number, or null for an unknown number.
const QueryColumn* findQueryColumn(int number);
