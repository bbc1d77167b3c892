#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

// Every interface text of the client, English and Spanish side by side, one row per key.
// The getters of AppLocalizations and the properties of AppStrings are generated from this
// one table, so a key cannot be added in one place and forgotten in another.
// \n is a line break inside the text; trailing spaces are part of the text.
// clang-format off
#define VELMORA_APP_STRINGS(X)                                                                     \
    /* Used on more than one screen */                                                             \
    X(account, "Account", "Cuenta")                                                                \
    X(settings, "Settings", "Ajustes")                                                             \
    X(selectServer, "Select Server", "Seleccionar servidor")                                       \
    X(statusConnected, "CONNECTED", "CONECTADO")                                                   \
    X(statusConnecting, "CONNECTING", "CONECTANDO")                                                \
    X(statusDisconnected, "DISCONNECTED", "DESCONECTADO")                                          \
    X(statusDisconnecting, "DISCONNECTING", "DESCONECTANDO")                                       \
    X(bestServer, "Best server", "Mejor servidor")                                                 \
    X(measuringLatency, "Measuring latency...", "Midiendo latencias...")                           \
    X(searchServer, "Search country or city...", "Buscar país o ciudad...")                        \
    X(getPremium, "Go Premium", "Hacerse Premium")                                                 \
    X(active, "Active ✓", "Activo ✓")                                                              \
    X(unlimitedData, "Unlimited data", "Datos ilimitados")                                         \
    X(autoReconnectLabel, "Auto-reconnect", "Auto-reconectar")                                     \
    X(cancel, "Cancel", "Cancelar")                                                                \
    X(signIn, "Sign In", "Iniciar sesión")                                                         \
    X(password, "Password", "Contraseña")                                                          \
    X(required, "Required", "Requerido")                                                           \
    X(invalidEmail, "Invalid email", "Email inválido")                                             \
    /* VPN home page */                                                                            \
    X(tapToConnect, "TAP TO\nCONNECT", "TOCA PARA\nCONECTAR")                                      \
    X(tapToDisconnect, "TAP TO\nDISCONNECT", "TOCA PARA\nDESCONECTAR")                             \
    X(tapToChooseServer, "Tap to choose a VPN server", "Toca para elegir un servidor")             \
    X(download, "Download", "Descarga")                                                            \
    X(upload, "Upload", "Subida")                                                                  \
    X(duration, "Duration", "Duración")                                                            \
    /* Server list */                                                                              \
    X(loadFree, "Free", "Libre")                                                                   \
    X(loadBusy, "Busy", "Concurrido")                                                              \
    X(loadFull, "Full", "Lleno")                                                                   \
    X(noServersMatch, "No servers match", "Ningún servidor coincide")                              \
    X(noServersAvailable, "No servers available.", "No hay servidores disponibles.")               \
    X(retry, "Retry", "Reintentar")                                                                \
    /* Settings page */                                                                            \
    X(connectionSection, "Connection", "Conexión")                                                 \
    X(dnsServer, "DNS Server", "Servidor DNS")                                                     \
    X(apply, "Apply", "Aplicar")                                                                   \
    X(autoConnectLabel, "Auto-connect on launch", "Auto-conectar al iniciar")                      \
    X(autoConnectSub, "Connect VPN when you open the app", "Conectar VPN al abrir la app")         \
    X(autoConnectServer, "Auto-connect server", "Servidor de auto-conexión")                       \
    X(noneSelected, "None selected", "Ninguno seleccionado")                                       \
    X(selectAutoServer, "Select server", "Seleccionar servidor")                                   \
    X(autoReconnectSub, "Reconnect automatically if VPN drops",                                    \
      "Reconectar si la VPN se desconecta")                                                        \
    X(languageSection, "Language", "Idioma")                                                       \
    X(languageLabel, "App language", "Idioma de la app")                                           \
    X(langEnglish, "English", "Inglés")                                                            \
    X(langSpanish, "Spanish", "Español")                                                           \
    X(planData, "Plan & Data", "Plan & Datos")                                                     \
    X(of, "of", "de")                                                                              \
    X(remaining, "remaining", "restantes")                                                         \
    X(androidBannerTitle, "Need more data?", "¿Necesitas más datos?")                              \
    X(androidBannerBody,                                                                           \
      "Install the Android app and earn up to 6 GB extra per day watching ads.",                   \
      "Instala la app en Android y consigue hasta 6 GB extra al día viendo anuncios.")             \
    X(androidBannerAction, "Download for Android", "Descargar para Android")                       \
    X(about, "About", "Acerca de")                                                                 \
    X(version, "Version", "Versión")                                                               \
    X(apiServer, "API Server", "Servidor API")                                                     \
    X(protocol, "Protocol", "Protocolo")                                                           \
    /* Account page */                                                                             \
    X(signOut, "Sign Out", "Cerrar sesión")                                                        \
    /* Sign-in screen and password recovery */                                                     \
    X(signInSubtitle, "Sign in to your account", "Inicia sesión en tu cuenta de Velmora VPN")      \
    X(forgotPassword, "Forgot your password?", "¿Olvidaste tu contraseña?")                        \
    X(noAccount, "Don't have an account? ", "¿No tienes cuenta? ")                                 \
    X(signUp, "Sign Up", "Crear cuenta")                                                           \
    X(recoverPassword, "Recover password", "Recuperar contraseña")                                 \
    X(recoverSubtitle, "Enter your email and we'll send you a reset link.",                        \
      "Introduce tu email y te enviaremos un enlace para restablecer tu contraseña.")              \
    X(emailSentMessage, "If the email is registered, you'll receive a reset link.",                \
      "Si el email está registrado, recibirás un enlace para restablecer tu contraseña.")          \
    X(send, "Send", "Enviar")                                                                      \
    X(close, "Close", "Cerrar")                                                                    \
    /* Registration screen */                                                                      \
    X(createAccount, "Create Account", "Crear cuenta")                                             \
    X(joinVelmora, "Join Velmora VPN", "Únete a Velmora VPN")                                      \
    X(fullName, "Full Name", "Nombre completo")                                                    \
    X(confirmPassword, "Confirm Password", "Confirmar contraseña")                                 \
    X(alreadyHaveAccount, "Already have an account? ", "¿Ya tienes cuenta? ")                      \
    X(passwordsNoMatch, "Passwords do not match", "Las contraseñas no coinciden")                  \
    X(atLeast8Chars, "At least 8 characters", "Mínimo 8 caracteres")                               \
    /* Premium plans screen */                                                                     \
    X(browseUnlimited, "Browse without limits", "Navega sin límites")                              \
    X(monthly, "Monthly", "Mensual")                                                               \
    X(yearly, "Yearly", "Anual")                                                                   \
    X(perMonth, "/mo", "/mes")                                                                     \
    X(perYear, "/yr", "/año")                                                                      \
    X(before, "was", "antes")                                                                      \
    X(save2months, "Save 2 months", "Ahorras 2 meses")                                             \
    X(noAnnualCommitment, "No annual commitment", "Sin compromiso anual")                          \
    X(subscribeOnWeb, "Subscribe on the web", "Suscribirse en la web")                             \
    X(managePremium, "Manage your subscription at the website.",                                   \
      "Gestiona tu suscripción desde la web.")                                                     \
    X(allServers, "All servers", "Todos los servidores")                                           \
    X(noAds, "No ads", "Sin anuncios")                                                             \
    X(prioritySupport, "Priority support", "Soporte prioritario")                                  \
    /* Names read out for buttons that show only an icon */                                        \
    X(back, "Back", "Atrás")                                                                       \
    X(refresh, "Refresh", "Actualizar")                                                            \
    X(showPassword, "Show password", "Mostrar contraseña")                                         \
    X(hidePassword, "Hide password", "Ocultar contraseña")
// clang-format on
