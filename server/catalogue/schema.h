#pragma once

class Db;

// Catalogue tables (SQLite). Times are seconds since 1970 (INTEGER).
//
// object_ids(id)                      one sequence for collection and data ids, so
//                                     access and metadata rows name either kind
// zones(zone_id, zone_name, zone_type, zone_comment, create_ts, modify_ts)
// users(user_id, user_name, zone_name, user_type, user_info, user_comment,
//       create_ts, modify_ts, password)  groups are users of type "koltgroup";
//                                     password is the sealed secret (secret_store.h)
// group_members(group_id, user_id)
// resources(resc_id, resc_name, zone_name, resc_type, resc_class, location,
//       vault_path, free_space, resc_info, resc_comment, create_ts, modify_ts, resc_status)
// resc_groups(group_id, group_name), resc_group_members(group_id, resc_id)
// collections(coll_id, coll_name, parent_name, owner_name, owner_zone, inheritance,
//       coll_type, info1, info2, create_ts, modify_ts)   coll_type/info1/info2 describe
//                                     special collections ("mountPoint", "linkPoint")
// data_objects(row_id, data_id, coll_id, data_name, repl_num, version, data_type,
//       data_size, resc_group_name, resc_name, data_path, owner_name, owner_zone,
//       repl_status, data_status, checksum, expiry, comments, create_ts, modify_ts,
//       data_mode)                    one row per replica; (data_id, repl_num) unique
// access(access_id, object_id, user_id, access_level, access_name)
//                                     one row per object and user or group
// metadata(meta_id, object_id, attr_name, attr_value, attr_unit, create_ts, modify_ts)
// pending_rules(rule_id, rule_name, rei_file_path, user_name, exe_address, exe_time,
//       exe_frequency, priority, estimated_exe_time, notification_addr,
//       last_exe_time, exec_status)
// zone_servers(host, address, port, started)   the running servers (zone_servers.h)
// login_budget(account, failures, next_check, last_failure)   password checks per
//                                     account, times in ms (login_budget.h)
void createSchema(Db& db);
// Indexes and tables added after the first catalogues were made; cheap when
// present.
void createMissingIndexes(Db& db);

// The tables added later, each made when it is missing. zone_servers gets
// its heartbeat column when it was made before there was one.
void createZoneServersTable(Db& db);
// The table of the removal marks (removal_marks.h).
void createRemovalMarksTable(Db& db);
// The table of the per-account login budget (login_budget.h).
void createLoginBudgetTable(Db& db);
// pending_rule_bodies, the action lists of the delayed rules (rule_pending.h).
void createPendingRuleBodiesTable(Db& db);
