#pragma once
// The inventory of the metadata store's tables, with their key and value kinds.
//
// The first 41 are created by the table pass when a store is opened for writing,
// in the order of kTablePass; the others are created by the first write that
// opens them.

#include <array>

#include "storage/meta/engine.hpp"

namespace didiz::storage::meta::tables {

inline constexpr TableDef kSerial{"serial", Kind::Text, Kind::U64};
inline constexpr TableDef kReferenceRevision{"reference_revision", Kind::Text, Kind::U64};
inline constexpr TableDef kWebhookDelivery{"webhook_delivery", Kind::Text, Kind::Bytes};
inline constexpr TableDef kWebhookDue{"webhook_due", Kind::Text, Kind::Text};
inline constexpr TableDef kWebhookEvent{"webhook_event", Kind::Text, Kind::Bytes};
inline constexpr TableDef kJobRun{"job_run", Kind::Text, Kind::Bytes};
inline constexpr TableDef kPolicyDecision{"policy_decision", Kind::Text, Kind::Bytes};
inline constexpr TableDef kPolicyDecisionCurrent{"policy_decision_current", Kind::Text, Kind::Text};
inline constexpr TableDef kPolicyDecisionCurrentId{"policy_decision_current_id", Kind::Text, Kind::Bytes};
inline constexpr TableDef kPolicyInputGeneration{"policy_input_generation", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaUsage{"quota_usage", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaResource{"quota_resource", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaGroup{"quota_group", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaBlob{"quota_blob", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaReservation{"quota_reservation", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaAllocation{"quota_allocation", Kind::Text, Kind::Bytes};
inline constexpr TableDef kQuotaPending{"quota_pending", Kind::U128, Kind::U8};
inline constexpr TableDef kCheckpointMeta{"checkpoint_meta", Kind::Text, Kind::Bytes};
inline constexpr TableDef kJournalRetention{"journal_retention", Kind::Text, Kind::U64};
inline constexpr TableDef kDriverKv{"driver_kv", Kind::Text, Kind::Bytes};
inline constexpr TableDef kAnalytics{"analytics", Kind::Text, Kind::Bytes};
inline constexpr TableDef kAnalyticsLifetime{"analytics_lifetime", Kind::Text3, Kind::U64Pair};
inline constexpr TableDef kAnalyticsDaily{"analytics_daily", Kind::I64Text4, Kind::U64Pair};
inline constexpr TableDef kServerUser{"server_user", Kind::Text, Kind::Bytes};
inline constexpr TableDef kServerUserName{"server_user_name", Kind::Text, Kind::Text};
inline constexpr TableDef kServerUserNameSchema{"server_user_name_schema", Kind::Text, Kind::Text};
inline constexpr TableDef kServerUserEvent{"server_user_event", Kind::Text, Kind::Bytes};
inline constexpr TableDef kServerUserVerifier{"server_user_verifier", Kind::Text, Kind::Bytes};
inline constexpr TableDef kRoleGrant{"role_grant", Kind::Text, Kind::Bytes};
inline constexpr TableDef kRoleGrantByScope{"role_grant_by_scope", Kind::Text, Kind::Bytes};
inline constexpr TableDef kExternalIdentity{"external_identity", Kind::Bytes, Kind::Bytes};
inline constexpr TableDef kExternalRoleGrant{"external_role_grant", Kind::Text, Kind::Bytes};
inline constexpr TableDef kDigestRevocation{"digest_revocation", Kind::Text, Kind::Bytes};
inline constexpr TableDef kDigestRevocationState{"digest_revocation_state", Kind::Text, Kind::U64};
inline constexpr TableDef kDigestRevocationByStatus{"digest_revocation_by_status", Kind::Text, Kind::Unit};
inline constexpr TableDef kOperationOutcome{"operation_outcome", Kind::Text, Kind::Bytes};
inline constexpr TableDef kRepository{"repository", Kind::Text, Kind::Bytes};
inline constexpr TableDef kRepositoryRoute{"repository_route", Kind::Text, Kind::Text};
inline constexpr TableDef kScopedToken{"scoped_token", Kind::Text, Kind::Bytes};
inline constexpr TableDef kScopedTokenReach{"scoped_token_reach", Kind::Text, Kind::Text};
inline constexpr TableDef kScopedTokenVerifier{"scoped_token_verifier", Kind::Text, Kind::Text};

inline constexpr TableDef kJournal{"journal", Kind::U64, Kind::Bytes};
inline constexpr TableDef kJournalMutations{"journal_mutations", Kind::U64, Kind::Bytes};
inline constexpr TableDef kJournalBlobs{"journal_blobs", Kind::U64, Kind::Bytes};
inline constexpr TableDef kCheckpointRow{"checkpoint_row", Kind::Text, Kind::Bytes};
inline constexpr TableDef kCheckpointRevocation{"checkpoint_revocation", Kind::Text, Kind::Bytes};
inline constexpr TableDef kCheckpointBlob{"checkpoint_blob", Kind::Text, Kind::U64};
inline constexpr TableDef kCheckpointPin{"checkpoint_pin", Kind::Text, Kind::Bytes};
inline constexpr TableDef kCheckpointStaging{"checkpoint_staging", Kind::U64, Kind::Bytes};
inline constexpr TableDef kCheckpointStagingMeta{"checkpoint_staging_meta", Kind::Text, Kind::Bytes};
inline constexpr TableDef kCheckpointBlobRecovery{"checkpoint_blob_recovery", Kind::Text, Kind::Text};
inline constexpr TableDef kDerivedViewFrontier{"derived_view_frontier", Kind::Text, Kind::U64};
inline constexpr TableDef kWriter{"writer", Kind::Text, Kind::Text};
inline constexpr TableDef kArtifactPlacement{"artifact_placement", Kind::Text, Kind::Bytes};
inline constexpr TableDef kArtifactPlacementRevision{"artifact_placement_revision", Kind::Text, Kind::U64};
inline constexpr TableDef kArtifactRepairCursor{"artifact_repair_cursor", Kind::Text, Kind::Bytes};
inline constexpr TableDef kBlobPlacement{"blob_placement", Kind::Text, Kind::Bytes};
inline constexpr TableDef kBlobChunkDigest{"blob_chunk_digest", Kind::Text, Kind::Bytes};
inline constexpr TableDef kBlobCopyCursor{"blob_copy_cursor", Kind::Text, Kind::Text};
inline constexpr TableDef kBlobReclaimGuard{"blob_reclaim_guard", Kind::Text, Kind::I64};
inline constexpr TableDef kReclamationTombstone{"reclamation_tombstone", Kind::Text, Kind::Bytes};
inline constexpr TableDef kReclamationCursor{"reclamation_cursor", Kind::Text, Kind::Text};
inline constexpr TableDef kIngressIntent{"ingress_intent", Kind::Text, Kind::Bytes};
inline constexpr TableDef kIngressIntentCount{"ingress_intent_count", Kind::Text, Kind::Bytes};
inline constexpr TableDef kIngressIntentSeq{"ingress_intent_seq", Kind::Text, Kind::U64};
inline constexpr TableDef kIngressIntentOrder{"ingress_intent_order", Kind::U64, Kind::Text};
inline constexpr TableDef kReplicaIncarnation{"replica_incarnation", Kind::Text, Kind::U64};
inline constexpr TableDef kTransferAudit{"transfer_audit", Kind::Text, Kind::Bytes};

// Tables 1 to 17 of the pass, opened before the retention floor is settled.
inline constexpr std::array kPassBeforeFloor{
    kSerial,          kReferenceRevision,     kWebhookDelivery,  kWebhookDue,       kWebhookEvent,
    kJobRun,          kPolicyDecision,        kPolicyDecisionCurrent, kPolicyDecisionCurrentId,
    kPolicyInputGeneration, kQuotaUsage,      kQuotaResource,    kQuotaGroup,       kQuotaBlob,
    kQuotaReservation, kQuotaAllocation,      kQuotaPending,
};
// Tables 20 to 41 of the pass, opened after it.
inline constexpr std::array kPassAfterFloor{
    kDriverKv,           kAnalytics,        kAnalyticsLifetime,      kAnalyticsDaily,
    kServerUser,         kServerUserName,   kServerUserNameSchema,   kServerUserEvent,
    kServerUserVerifier, kRoleGrant,        kRoleGrantByScope,       kExternalIdentity,
    kExternalRoleGrant,  kDigestRevocation, kDigestRevocationState,  kDigestRevocationByStatus,
    kOperationOutcome,   kRepository,       kRepositoryRoute,        kScopedToken,
    kScopedTokenReach,   kScopedTokenVerifier,
};

}  // namespace didiz::storage::meta::tables
