import React, { useEffect, useId, useRef, useState } from 'react';
import { adminApi, errorText } from '../bridge/api.js';
import { ShieldIcon, focusIsLost } from '../widgets/index.js';

export const providerDisplayNames = { entra: 'Microsoft', okta: 'Okta' };

export const SSO_PROBE_DELAY_MS = 400;

export function providerName(provider) {
  return Object.hasOwn(providerDisplayNames, provider) ? providerDisplayNames[provider] : 'your provider';
}

// Too short for an address or no "@": asking the native side would be wasted.
function probeable(server, email) {
  return [...server].length >= 4 && email.includes('@');
}

// Every field of the card: a required monospace input under its label.
function InputField({ label, onChange, inputRef, ...input }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        ref={inputRef}
        className="input mono"
        onChange={(event) => onChange(event.target.value)}
        required
        {...input}
      />
    </div>
  );
}

// The card both steps share: the brand badge above the step's own content.
function SignInCard({ children }) {
  return (
    <div className="signin">
      <div className="signin-card">
        <div className="badge">
          <ShieldIcon />
        </div>
        {children}
      </div>
    </div>
  );
}

export function SignInScreen({ rememberedServer, onDone }) {
  const [server, setServer] = useState(rememberedServer || '');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [ssoOffer, setSsoOffer] = useState(null);
  const [ssoStep, setSsoStep] = useState(null);
  const stepPassword = useRef(null);
  // The credentials step's fields in their order, and its buttons.
  const serverField = useRef(null);
  const emailField = useRef(null);
  const passwordField = useRef(null);
  const ssoButton = useRef(null);
  const signInButton = useRef(null);

  useEffect(() => {
    if (rememberedServer) setServer((current) => (current === '' ? rememberedServer : current));
  }, [rememberedServer]);

  // One probe per pause in typing; a change of either field drops the answer
  // of the probe asked for the previous values.
  useEffect(() => {
    const trimmedServer = server.trim();
    const trimmedEmail = email.trim();
    if (!probeable(trimmedServer, trimmedEmail)) {
      setSsoOffer(null);
      return undefined;
    }
    let cancelled = false;
    const timer = setTimeout(() => {
      adminApi.ssoAvailability(trimmedServer, trimmedEmail).then(
        (answer) => {
          if (!cancelled) setSsoOffer(answer?.enabled === true ? answer : null);
        },
        () => {
          if (!cancelled) setSsoOffer(null);
        },
      );
    }, SSO_PROBE_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [server, email]);

  const inSsoStep = ssoStep !== null;
  useEffect(() => {
    if (inSsoStep) stepPassword.current?.focus();
  }, [inSsoStep]);

  // The credentials step puts the focus in its first empty field when it is
  // shown (at start, after sign-out, back from the single sign-on step) and
  // when a call ends in failure, unless the administrator has put it in a
  // field meanwhile: the buttons are disabled while a call runs, which hands
  // the focus to the page's body. With every field filled in, the button of
  // the way in offered first takes it.
  useEffect(() => {
    if (inSsoStep || busy) return;
    const active = document.activeElement;
    if (!focusIsLost() && !(active.tagName === 'BUTTON' && active.closest('.signin-card'))) return;
    const fields = [serverField, emailField, passwordField].map((field) => field.current).filter(Boolean);
    (fields.find((field) => field.value === '') ?? ssoButton.current ?? signInButton.current)?.focus();
  }, [inSsoStep, busy]);

  const ssoRequired = ssoOffer?.required === true;
  const setup = ssoStep?.state === 'needs_setup';

  async function signInWithPassword(event) {
    event.preventDefault();
    if (busy) return;
    setError('');
    setBusy(true);
    try {
      onDone(await adminApi.login(server.trim(), email.trim(), password));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
      setPassword('');
    }
  }

  async function startSso() {
    setError('');
    setBusy(true);
    try {
      const answer = await adminApi.ssoLogin(server.trim(), email.trim());
      setSsoStep(answer !== null && typeof answer === 'object' ? answer : {});
      setPassword('');
      setConfirmation('');
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  async function completeSso(event) {
    event.preventDefault();
    if (busy) return;
    setError('');
    if (setup && password !== confirmation) {
      setError("Master passwords don't match.");
      return;
    }
    setBusy(true);
    try {
      onDone(await adminApi.ssoComplete(password));
    } catch (reason) {
      setError(errorText(reason));
      setPassword('');
      setSsoStep(null);
    } finally {
      setBusy(false);
    }
  }

  const errorArea = error !== '' && (
    <div className="error" role="alert">
      {error}
    </div>
  );

  if (inSsoStep) {
    return (
      <SignInCard>
        <h1>{setup ? 'Create your master password' : 'Unlock the console'}</h1>
        <p className="sub">
          {'Signed in as '}
          <span className="mono">{typeof ssoStep.email === 'string' ? ssoStep.email : ''}</span>
          {'. '}
          {setup
            ? 'Choose a master password. It encrypts your vault and is never sent to the server — nobody, including another administrator, can recover it for you.'
            : 'Your master password unseals the shared folder keys you hold. Single sign-on proves who you are; it cannot decrypt anything.'}
        </p>
        {/* Keyed apart from the credentials form, so that neither step takes over the other's fields, focus and all. */}
        <form key="sso-step" onSubmit={completeSso}>
          <InputField
            label="Master password"
            type="password"
            value={password}
            onChange={setPassword}
            inputRef={stepPassword}
          />
          {setup && (
            <InputField
              label="Confirm master password"
              type="password"
              value={confirmation}
              onChange={setConfirmation}
            />
          )}
          {errorArea}
          <button type="submit" className="btn primary" disabled={busy}>
            {busy ? 'Deriving keys…' : setup ? 'Create vault' : 'Unlock'}
          </button>
        </form>
        <div className="authswitch">
          <button type="button" onClick={() => setSsoStep(null)}>
            Start over
          </button>
        </div>
      </SignInCard>
    );
  }

  return (
    <SignInCard>
      <h1>Zuvavir Admin</h1>
      <p className="sub">
        Sign in with an administrator account. Your master password is needed locally to unseal shared folder keys — it
        is never sent to the server.
      </p>
      <form key="credentials" onSubmit={signInWithPassword}>
        <InputField
          label="Server"
          type="text"
          value={server}
          onChange={setServer}
          inputRef={serverField}
          placeholder="vault.example.com"
          spellCheck={false}
          autoCapitalize="off"
        />
        <InputField label="Admin email" type="email" value={email} onChange={setEmail} inputRef={emailField} />
        {ssoOffer !== null && (
          <>
            <button type="button" className="btn primary ssobtn" ref={ssoButton} disabled={busy} onClick={startSso}>
              <ShieldIcon />
              {' '}
              {busy ? 'Waiting for your browser…' : `Continue with ${providerName(ssoOffer.provider)}`}
            </button>
            {ssoRequired ? (
              <p className="ssonote">
                Your organisation requires single sign-on for this address. You will still enter your master password
                afterwards to unseal your keys.
              </p>
            ) : (
              <div className="ssodivider">
                <span>or use your master password</span>
              </div>
            )}
          </>
        )}
        {!ssoRequired && (
          <InputField
            label="Master password"
            type="password"
            value={password}
            onChange={setPassword}
            inputRef={passwordField}
          />
        )}
        {errorArea}
        {!ssoRequired && (
          <button type="submit" className="btn primary" ref={signInButton} disabled={busy}>
            {busy ? 'Deriving keys…' : 'Sign in'}
          </button>
        )}
      </form>
    </SignInCard>
  );
}
