// The session every part of the interface reads.

export interface Session {
  token?: string;
  sub?: string;
  userId?: string;
  auth0UserId?: string;
  username?: string;
  exp?: Date;
  email?: string;
  /** True when `exp` lies in the past. */
  refreshTokenLoading: boolean;
}

export const EMPTY_SESSION: Session = { refreshTokenLoading: false };

export type GetValidToken = (current: { token?: string | null; exp?: Date | null }) => Promise<string | undefined>;

/** The bearer-token session the request helpers read. */
export interface ApiSession {
  authToken?: string;
  exp?: Date;
  userId?: string;
  username?: string;
  getValidToken: GetValidToken;
}
